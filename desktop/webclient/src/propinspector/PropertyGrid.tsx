// The property grid: two columns, the metadata's caption and the value's editor, one row per
// published property (an indexed one a row per element), under a heading per declaring
// interface when more than one declares properties; a single interface property is a group
// that opens onto the properties of the object it holds. A field writes only a changed value;
// a value the server refuses keeps the server's text under its row, and the row shows the
// server's value again. A wizard's step may list the fields it shows, in its order, each with
// its editor's form; a listed field may be one of a group's object (a setting the node keeps
// on an object it holds), shown among the others and read and written through the group's
// source.
import "./propinspector.css";

import { Button, HTMLTable, Menu, MenuDivider, MenuItem, Popover, Tag } from "@blueprintjs/core";
import { Fragment, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import { PropertyEditor } from "../propedit/PropertyEditor";
import { type EditorForm, type EditorValue, formOf } from "../propedit/formats";
import { type InspectorProperty, editorKindOf, expandElements, readProperties, variantType } from "./properties";
import { type PropertySource, type SourceBindings, propertyKey } from "./source";

export const PropertyGridTexts = {
  noObject: "(none)",
  noProperties: "No settings",
  bind: (caption: string) => `Bind ${caption} to a variable`,
  bound: (variable: string) => `Bound to variable ${variable}`,
  clear: "Clear the binding",
  noVariables: "No variables reach the node's control variables",
} as const;

// A field a wizard's step shows: the property by name, its editor's form and what the form
// needs.
export interface FieldSpec {
  readonly name: string;
  // The group (a single interface property of the settings) whose object holds the setting.
  readonly group?: string;
  readonly form?: EditorForm;
  readonly caption?: string;
  readonly options?: readonly string[];
  readonly min?: number;
  readonly max?: number;
  readonly step?: number;
  onTrigger?(current?: string): Promise<string | null>;
}

// The heading of a declaring interface: its name without the system's prefix, in words
// ("IQZModelComponentEngine": "Model Component Engine").
export function categoryCaption(name: string): string {
  return name
    .replace(/^I(QZ)?(?=[A-Z])/, "")
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1 $2");
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// A row of the grid: the property, the field that lists it, the group whose object holds it.
export interface GridRow {
  readonly p: InspectorProperty;
  readonly spec?: FieldSpec;
  readonly group?: string;
}

// The groups whose objects hold listed fields, in the order of the fields.
export function fieldGroups(fields?: readonly FieldSpec[]): string[] {
  return [...new Set((fields ?? []).flatMap((f) => (f.group === undefined ? [] : [f.group])))];
}

// The rows a grid shows: every property, or the listed fields in their order with their forms;
// a field of a group is found among the properties of the group's object (none while the
// group holds no object).
export function gridRows(props: readonly InspectorProperty[], fields?: readonly FieldSpec[], groups: ReadonlyMap<string, readonly InspectorProperty[]> = new Map()): GridRow[] {
  if (!fields) return props.map((p) => ({ p }));
  const rows: GridRow[] = [];
  for (const spec of fields)
    for (const p of spec.group === undefined ? props : (groups.get(spec.group) ?? []))
      if (p.name === spec.name)
        rows.push({
          p: { ...p, form: formOf(p.editor, spec.form ?? p.form), ...(spec.caption ? { caption: p.index === undefined ? spec.caption : `${spec.caption}[${p.index}]` } : {}) },
          spec,
          ...(spec.group === undefined ? {} : { group: spec.group }),
        });
  return rows;
}

// The published properties of a source's object, an indexed one an element each.
async function sourceProperties(source: PropertySource, enums: IQZEnumTypeInfoService_Proxy | null): Promise<InspectorProperty[]> {
  const info = await source.editor.get_InterfaceInfo();
  return info ? expandElements(source.editor, await readProperties(info, enums)) : [];
}

// The sources of the groups named and their objects' properties (a group that holds no object
// is left out).
async function groupSources(
  source: PropertySource,
  props: readonly InspectorProperty[],
  names: readonly string[],
  enums: IQZEnumTypeInfoService_Proxy | null,
): Promise<Map<string, { source: PropertySource; props: InspectorProperty[] }>> {
  const groups = new Map<string, { source: PropertySource; props: InspectorProperty[] }>();
  for (const name of names) {
    const group = props.find((p) => p.name === name && p.group);
    const child = group ? await source.child(group) : null;
    if (child) groups.set(name, { source: child, props: await sourceProperties(child, enums) });
  }
  return groups;
}

// The variable a property is bound to, and the menu that binds it to one of the variables
// reaching the node or clears the binding. A binding the server refuses shows its text.
function BindingControl({ bindings, p, label, onError, onChanged }: { bindings: SourceBindings; p: InspectorProperty; label: string; onError(text: string | null): void; onChanged?(): void }) {
  // undefined until read; null: the setting takes no variable.
  const [bound, setBound] = useState<{ readonly variable: string | null } | null | undefined>(undefined);
  const [variables, setVariables] = useState<string[] | null>(null);
  const [, heard] = useReducer((n: number) => n + 1, 0);
  const load = useCallback(() => bindings.bound(p).then(setBound, (e: unknown) => onError(message(e))), [bindings, p]);
  useEffect(() => void load(), [load]);
  const kept = bindings.kept?.(p);
  const shown = kept ? kept.variable : (bound?.variable ?? null);
  const refusal = bindings.refusal?.(p) ?? null;
  useEffect(() => onError(refusal), [refusal]);
  // Nothing to offer until the bind is read; a setting that takes no variable says so.
  if (bound === undefined) return null;
  if (bound === null) return <span className="prop-unbindable" aria-hidden />;
  const choose = (variable: string | null) =>
    bindings.bind(p, variable).then(
      () => {
        onError(null);
        heard();
        onChanged?.();
        return load();
      },
      (e: unknown) => onError(message(e)),
    );
  const menu = (
    <Menu aria-label={PropertyGridTexts.bind(label)}>
      {variables === null ? (
        <MenuItem disabled text="…" />
      ) : variables.length === 0 ? (
        <MenuItem disabled text={PropertyGridTexts.noVariables} />
      ) : (
        variables.map((v) => <MenuItem key={v} text={v} icon={v === shown ? "tick" : "blank"} onClick={() => void choose(v)} />)
      )}
      <MenuDivider />
      <MenuItem text={PropertyGridTexts.clear} icon="cross" disabled={shown === null} onClick={() => void choose(null)} />
    </Menu>
  );
  return (
    <span className="prop-binding">
      {shown !== null && (
        <Tag minimal intent="primary" icon="variable" className="prop-bound" title={PropertyGridTexts.bound(shown)}>
          {shown}
        </Tag>
      )}
      <Popover
        placement="bottom-end"
        content={menu}
        onOpening={() => void bindings.variables().then(setVariables, (e: unknown) => onError(message(e)))}
      >
        <Button variant="minimal" size="small" icon="variable" aria-label={PropertyGridTexts.bind(label)} title={PropertyGridTexts.bind(label)} />
      </Popover>
    </span>
  );
}

function PropertyRow({
  source,
  p,
  spec,
  onChanged,
}: {
  source: PropertySource;
  p: InspectorProperty;
  spec?: FieldSpec;
  onChanged?(): void;
}) {
  const [value, setValue] = useState<EditorValue | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Counts the readings, so that a field shows the server's value again even when it did not
  // change (after a refusal).
  const [revision, setRevision] = useState(0);
  // The editor takes input once the server's value is shown (a text typed before would be
  // overwritten by it).
  const [loaded, setLoaded] = useState(false);
  const [dataType, setDataType] = useState<number | undefined>(undefined);
  const [, heard] = useReducer((n: number) => n + 1, 0);
  // The readings begun: one that ends after a later one began leaves the row to the later.
  const readings = useRef(0);
  const load = useCallback(() => {
    const reading = ++readings.current;
    return source.read(p).then(
      (v) => {
        if (reading !== readings.current) return;
        setValue(v);
        setRevision((r) => r + 1);
        setLoaded(true);
      },
      (e: unknown) => {
        if (reading !== readings.current) return;
        setError(message(e));
        setLoaded(true);
      },
    );
  }, [source, p]);
  // A kept value is drawn; after an apply every value is read again, after a write the
  // read-only ones (a write may change them).
  useEffect(
    () =>
      source.subscribe?.((change) => {
        if (change === "kept") heard();
        else if (change === "applied" || p.editor === "readonly") void load();
      }),
    [source, load, p],
  );
  useEffect(() => {
    void load();
    if (p.editor === "variant") void variantType(source.editor, p).then(setDataType, () => undefined);
  }, [load, source, p]);
  const kept = source.kept?.(p);
  const shown = kept ? kept.value : value;
  const refusal = source.refusal?.(p) ?? null;
  // The writes begun: a write that ends after a later one began leaves the row to the later
  // (its value is no longer the server's once the later one is written).
  const writes = useRef(0);
  const commit = (v: EditorValue) => {
    const write = ++writes.current;
    return source.write(p, v).then(
      () => {
        if (write !== writes.current) return;
        // A secret is never kept in the page.
        if (!source.kept && p.form !== "password") setValue(v);
        setError(null);
        onChanged?.();
      },
      // The refusal is shown with the server's value read again, not before it: a text typed
      // once the refusal is seen is not then overwritten by that reading.
      (e: unknown) => {
        const refused = message(e);
        return load().then(() => setError(refused));
      },
    );
  };
  const [bindingError, setBindingError] = useState<string | null>(null);
  const text = error ?? refusal ?? bindingError;
  const bindable = source.bindings && p.editor !== "readonly" && p.writable;
  const editor = (
    <PropertyEditor
      key={revision}
      kind={p.editor}
      // A read-only value is shown as its kind shows it.
      shownAs={p.editor === "readonly" ? editorKindOf(p.dataKind, true) : undefined}
      form={p.form}
      value={shown}
      options={p.editor === "enum" ? p.enumCaptions : spec?.options}
      dataType={dataType}
      min={spec?.min}
      max={spec?.max}
      step={spec?.step}
      onTrigger={spec?.onTrigger}
      label={p.caption}
      disabled={!loaded}
      commit={(v) => void commit(v)}
      fail={setError}
    />
  );
  return (
    <tr className={kept ? "prop-changed" : undefined}>
      <th title={p.name}>{p.caption}</th>
      <td>
        {bindable ? (
          <div className="prop-value">
            <div className="prop-value-editor">{editor}</div>
            <BindingControl bindings={source.bindings!} p={p} label={p.caption} onError={setBindingError} onChanged={onChanged} />
          </div>
        ) : (
          editor
        )}
        {text && <div className="inspector-error">{text}</div>}
      </td>
    </tr>
  );
}

function GroupRows({
  source,
  p,
  enums,
  onChanged,
}: {
  source: PropertySource;
  p: InspectorProperty;
  enums: IQZEnumTypeInfoService_Proxy | null;
  onChanged?(): void;
}) {
  const [open, setOpen] = useState(false);
  const [child, setChild] = useState<PropertySource | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const toggle = () => {
    setOpen(!open);
    if (!open && child === undefined)
      source.child(p).then(setChild, (e: unknown) => {
        setChild(null);
        setError(message(e));
      });
  };
  return (
    <>
      <tr className="prop-group">
        <th colSpan={2} title={p.name}>
          <Button variant="minimal" size="small" icon={open ? "caret-down" : "caret-right"} text={p.caption} onClick={toggle} aria-expanded={open} />
        </th>
      </tr>
      {open && (
        <tr className="prop-group-body">
          <td colSpan={2}>
            {child ? <PropertyGrid source={child} enums={enums} onChanged={onChanged} nested /> : child === null && <span className="prop-readonly">{PropertyGridTexts.noObject}</span>}
            {error && <div className="inspector-error">{error}</div>}
          </td>
        </tr>
      )}
    </>
  );
}

export function PropertyGrid({
  source,
  enums,
  fields,
  onChanged,
  nested = false,
}: {
  source: PropertySource;
  enums: IQZEnumTypeInfoService_Proxy | null;
  // The fields to show, in order (all published properties when not given).
  fields?: readonly FieldSpec[];
  // A value was taken.
  onChanged?(): void;
  nested?: boolean;
}) {
  const [props, setProps] = useState<InspectorProperty[] | null>(null);
  const [groups, setGroups] = useState<Map<string, { source: PropertySource; props: InspectorProperty[] }>>(new Map());
  const [error, setError] = useState<string | null>(null);
  const groupNames = fieldGroups(fields);
  const groupKey = groupNames.join("\u0001");
  useEffect(() => {
    let alive = true;
    void sourceProperties(source, enums)
      .then(async (p) => ({ p, g: await groupSources(source, p, groupNames, enums) }))
      .then(
        ({ p, g }) => {
          if (!alive) return;
          setGroups(g);
          setProps(p);
        },
        (e: unknown) => alive && setError(message(e)),
      );
    return () => {
      alive = false;
    };
  }, [source, enums, groupKey]);
  // The node's own settings first: the declaring interfaces from the most derived one.
  // The rows' properties keep their identity across renders: a row reads its value again when
  // its property changes, and a reading remounts its editor (a text being typed would be lost).
  const listed = useMemo(
    () => (props ? gridRows(props, fields, new Map([...groups].map(([name, g]) => [name, g.props]))) : []),
    [props, fields, groups],
  );
  const order = [...new Set(listed.map((r) => r.p.category ?? ""))].reverse();
  const rows = fields ? listed : order.flatMap((c) => listed.filter((r) => (r.p.category ?? "") === c));
  const categories = new Set(order);
  let category: string | undefined;
  return (
    <div className={nested ? "prop-grid nested" : "prop-grid"}>
      {error && <div className="inspector-error">{error}</div>}
      <HTMLTable compact bordered className="prop-table">
        <tbody>
          {rows.map(({ p, spec, group }) => {
            const heading = categories.size > 1 && !fields && p.category !== category;
            category = p.category;
            const from = group === undefined ? source : groups.get(group)!.source;
            const key = propertyKey(from.path, p);
            return (
              <Fragment key={key}>
                {heading && (
                  <tr className="prop-category">
                    <th colSpan={2} title={p.category}>
                      {categoryCaption(p.category ?? "")}
                    </th>
                  </tr>
                )}
                {p.group ? (
                  <GroupRows source={from} p={p} enums={enums} onChanged={onChanged} />
                ) : (
                  <PropertyRow source={from} p={p} spec={spec} onChanged={onChanged} />
                )}
              </Fragment>
            );
          })}
          {props && rows.length === 0 && (
            <tr>
              <td colSpan={2} className="prop-readonly">
                {PropertyGridTexts.noProperties}
              </td>
            </tr>
          )}
        </tbody>
      </HTMLTable>
    </div>
  );
}
