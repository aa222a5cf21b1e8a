// The property inspector: one row per published property, an editor by data kind; a value
// the server refuses shows the server's text under its row.
import { useCallback, useEffect, useState } from "react";

import type { IQZEnumTypeInfoService_Proxy, IQZInterfaceEditor_Proxy } from "../generated/qz.core.rpc";
import {
  type EditorValue,
  type InspectorProperty,
  editedValue,
  expandElements,
  readProperties,
  readValue,
  writeValue,
} from "./inspector";

// Runs a change of the settings as the node's configuration (see Inspection.configure).
type Configure = (change: () => Promise<void>) => Promise<void>;

function Row({
  editor,
  configure,
  onChanged,
  p,
}: {
  editor: IQZInterfaceEditor_Proxy;
  configure: Configure;
  onChanged?(): void;
  p: InspectorProperty;
}) {
  const [value, setValue] = useState<EditorValue | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  // The field shows the server's value: at first, and again after a refused change (the
  // refusal's text stays under the row).
  const load = useCallback(
    () =>
      readValue(editor, p).then(
        (v) => {
          setValue(v);
          setText(v === null ? "" : String(v));
        },
        (e: unknown) => setError(e instanceof Error ? e.message : String(e)),
      ),
    [editor, p],
  );
  useEffect(() => {
    void load();
  }, [load]);
  const commit = (v: EditorValue) =>
    configure(() => writeValue(editor, p, v)).then(
      () => {
        setValue(v);
        setError(null);
        onChanged?.();
      },
      (e: unknown) => {
        setError(e instanceof Error ? e.message : String(e));
        void load();
      },
    );
  let input;
  switch (p.editor) {
    case "boolean":
      input = <input type="checkbox" checked={value === true} onChange={(e) => void commit(e.target.checked)} />;
      break;
    case "enum":
      input = (
        <select value={Number(value ?? 0)} onChange={(e) => void commit(Number(e.target.value))}>
          {(p.enumCaptions ?? []).map((c, i) => (
            <option key={i} value={i}>
              {c}
            </option>
          ))}
        </select>
      );
      break;
    case "integer":
    case "float":
    case "string":
      input = (
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={() => {
            // Leaving a field unchanged writes nothing: a write configures the node anew.
            const r = editedValue(p.editor, text, value);
            if (r === null) return;
            if ("error" in r) setError(r.error);
            else void commit(r.value);
          }}
        />
      );
      break;
    default:
      input = <span className="readonly">{value === null ? "" : String(value)}</span>;
  }
  return (
    <tr>
      <th title={p.name}>{p.caption}</th>
      <td>
        {input}
        {error && <div className="inspector-error">{error}</div>}
      </td>
    </tr>
  );
}

export function InspectorPanel({
  editor,
  configure = (change) => change(),
  onChanged,
  enums,
}: {
  editor: IQZInterfaceEditor_Proxy;
  configure?: Configure;
  // A value was taken.
  onChanged?(): void;
  enums: IQZEnumTypeInfoService_Proxy | null;
}) {
  const [props, setProps] = useState<InspectorProperty[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void editor
      .get_InterfaceInfo()
      .then(async (info) => (info ? expandElements(editor, await readProperties(info, enums)) : []))
      .then(setProps, (e: unknown) => setError(e instanceof Error ? e.message : String(e)));
  }, [editor, enums]);
  return (
    <aside className="inspector">
      {error && <div className="inspector-error">{error}</div>}
      <table>
        <tbody>
          {props.map((p) => (
            <Row key={`${p.name}[${p.index ?? ""}]`} editor={editor} configure={configure} onChanged={onChanged} p={p} />
          ))}
        </tbody>
      </table>
    </aside>
  );
}
