// The columns panel of a view: every column of the view in its order, whether it is in the grid,
// in the detail panel and locked, its width, and buttons that move it up or down. Each change is
// written to the view at once and the panel reads the columns back; the viewer then shows them.
import { useCallback, useEffect, useState } from "react";

import { type ColumnChange, type ColumnSettings, type ColumnSettingsAccess, ColumnTexts, parseWidth } from "./columns";

export function ColumnsPanel({
  access,
  onChanged,
  onClose,
  details = true,
  locks = true,
  revision = 0,
}: {
  access: ColumnSettingsAccess;
  // The view's columns changed: the viewer shows them again.
  onChanged(): void;
  onClose(): void;
  // Whether the viewer has a detail panel and locked columns (the settings shown).
  details?: boolean;
  locks?: boolean;
  // Changed when the viewer changed the columns itself (a header dragged): read them again.
  revision?: number;
}) {
  const [columns, setColumns] = useState<readonly ColumnSettings[] | null>(null);
  const [widths, setWidths] = useState<ReadonlyMap<string, string>>(new Map());
  const [failure, setFailure] = useState("");
  const [busy, setBusy] = useState(false);
  const reread = useCallback(() => access.read().then(setColumns, (e: unknown) => setFailure(e instanceof Error ? e.message : String(e))), [access]);
  useEffect(() => {
    void reread();
  }, [reread, revision]);
  const change = (what: () => Promise<void>) => {
    setBusy(true);
    setFailure("");
    what()
      .then(
        () => onChanged(),
        (e: unknown) => setFailure(e instanceof Error ? e.message : String(e)),
      )
      .then(reread)
      .finally(() => setBusy(false));
  };
  // Shown at once; the columns read back afterwards show what the view took.
  const set = (name: string, c: ColumnChange) => {
    setColumns((list) => list && list.map((x) => (x.name === name ? { ...x, ...c } : x)));
    change(() => access.write(name, c));
  };
  const commitWidth = (column: ColumnSettings) => {
    const text = widths.get(column.name);
    if (text === undefined) return;
    const width = parseWidth(text);
    if (width === null) {
      setFailure(ColumnTexts.notAWidth(text));
      return;
    }
    setWidths((m) => {
      const next = new Map(m);
      next.delete(column.name);
      return next;
    });
    if (width !== column.width) set(column.name, { width });
  };
  const list = columns ?? [];
  return (
    <div className="browse-columns" role="region" aria-label={ColumnTexts.columns}>
      <table>
        <thead>
          <tr>
            <th>{ColumnTexts.name}</th>
            <th>{ColumnTexts.inGrid}</th>
            {details && <th>{ColumnTexts.inDetail}</th>}
            {locks && <th>{ColumnTexts.locked}</th>}
            <th>{ColumnTexts.width}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {list.map((c, i) => (
            <tr key={c.name} data-column={c.name}>
              <td title={c.caption !== c.name ? c.caption : undefined}>{c.name}</td>
              <td>
                <input type="checkbox" aria-label={ColumnTexts.setting(ColumnTexts.inGrid, c.name)} checked={c.inGrid} disabled={busy} onChange={(e) => set(c.name, { inGrid: e.target.checked })} />
              </td>
              {details && (
                <td>
                  <input type="checkbox" aria-label={ColumnTexts.setting(ColumnTexts.inDetail, c.name)} checked={c.inDetail} disabled={busy} onChange={(e) => set(c.name, { inDetail: e.target.checked })} />
                </td>
              )}
              {locks && (
                <td>
                  <input type="checkbox" aria-label={ColumnTexts.setting(ColumnTexts.locked, c.name)} checked={c.locked} disabled={busy} onChange={(e) => set(c.name, { locked: e.target.checked })} />
                </td>
              )}
              <td>
                <input
                  className="browse-column-width"
                  aria-label={ColumnTexts.setting(ColumnTexts.width, c.name)}
                  value={widths.get(c.name) ?? String(c.width)}
                  disabled={busy}
                  onChange={(e) => setWidths((m) => new Map(m).set(c.name, e.target.value))}
                  onBlur={() => commitWidth(c)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") commitWidth(c);
                  }}
                />
              </td>
              <td>
                <button type="button" aria-label={ColumnTexts.moveOf(ColumnTexts.up, c.name)} disabled={busy || i === 0} onClick={() => change(() => access.move(i, i - 1))}>
                  ↑
                </button>
                <button type="button" aria-label={ColumnTexts.moveOf(ColumnTexts.down, c.name)} disabled={busy || i + 1 >= list.length} onClick={() => change(() => access.move(i, i + 1))}>
                  ↓
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <button type="button" onClick={onClose}>
        {ColumnTexts.close}
      </button>
      {failure && <div className="inspector-error">{failure}</div>}
    </div>
  );
}
