// The duplicates view's viewer: a page of the view's rows with each row's status; a click on a
// row selects it, and the rows of its contradiction group then mark the cell where they first
// differ from it. The columns panel shows and hides the view's columns (its two status columns
// start hidden), sets their widths and moves them; the view keeps the settings.
import { useCallback, useEffect, useMemo, useState } from "react";

import { IQZDuplicatesView_Proxy } from "../../generated/qz.views.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { DefaultGridOptions } from "../browse/browse";
import { ColumnsPanel } from "../browse/ColumnsPanel";
import { ColumnTexts, columnSettingsAccess, readColumnSettings } from "../browse/columns";
import {
  type DuplicatesAccess,
  type DuplicatesColumn,
  type DuplicatesPage,
  DuplicatesPageRows,
  DuplicatesTexts,
  EmptySelectedRowIndex,
  pageStart,
  rowNumber,
  readDuplicatesPage,
  statusText,
} from "./duplicates";

// The view's columns in its grid, in its order.
async function shownDuplicatesColumns(view: IQZDuplicatesView_Proxy): Promise<DuplicatesColumn[]> {
  return (await readColumnSettings(await view.get_ViewColumns()))
    .filter((c) => c.inGrid && c.source >= 0)
    .map((c) => ({ name: c.name, source: c.source, ...(c.width > 0 ? { width: c.width } : {}) }));
}

interface Opened {
  view: IQZDuplicatesView_Proxy;
  access: DuplicatesAccess;
  columns: DuplicatesColumn[];
}

async function openDuplicates(engine: ObjectProxy): Promise<Opened> {
  const view = await engine.$queryInterface(IQZDuplicatesView_Proxy);
  if (!view) throw new Error("The node is not a duplicates view");
  const data = await view.get_ViewDataSource();
  if (!data) throw new Error("The duplicates view has no data");
  if (await view.get_ViewDataInvalid()) await view.PrepareViewData();
  return {
    view,
    columns: await shownDuplicatesColumns(view),
    access: {
      page: (sources, first, last) => data.GetDataPage(sources, first, last),
      statuses: (first, last) => view.GetDuplicatesStatusRange(first, last),
      generation: () => data.get_DataGeneration(),
    },
  };
}

export function DuplicatesViewer({ view, onError }: { view: ObjectProxy; onError(e: unknown): void }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const [first, setFirst] = useState(0);
  const [page, setPage] = useState<DuplicatesPage | null>(null);
  const [selected, setSelected] = useState(EmptySelectedRowIndex);
  const [showColumns, setShowColumns] = useState(false);
  const columnSettings = useMemo(() => (opened ? columnSettingsAccess(() => opened.view.get_ViewColumns()) : null), [opened]);
  // The columns read again after a change of their settings, and the page with them.
  const columnsChanged = () => {
    if (!opened) return;
    shownDuplicatesColumns(opened.view).then((columns) => setOpened({ ...opened, columns }), onError);
  };

  useEffect(() => {
    let alive = true;
    openDuplicates(view).then((o) => alive && setOpened(o), (e: unknown) => alive && onError(e));
    return () => {
      alive = false;
    };
  }, [view, onError]);

  const read = useCallback(
    (o: Opened, from: number) => readDuplicatesPage(o.access, o.columns, from, DuplicatesPageRows, DefaultGridOptions).then(setPage, onError),
    [onError],
  );
  useEffect(() => {
    if (opened) void read(opened, first);
  }, [opened, first, read]);

  const select = (row: number) => {
    if (!opened) return;
    const next = row === selected ? EmptySelectedRowIndex : row;
    opened.view.SelectRow(BigInt(next)).then(() => {
      setSelected(next);
      return read(opened, first);
    }, onError);
  };

  if (!opened || !page) return <div className="duplicates-view" />;
  const last = page.rows.length > 0 ? page.rows[page.rows.length - 1]!.row : first;
  return (
    <div className="duplicates-view" style={{ overflow: "auto", height: "100%" }}>
      <div className="duplicates-bar">
        <button type="button" aria-pressed={showColumns} onClick={() => setShowColumns(!showColumns)}>
          {ColumnTexts.columns}
        </button>
        <button type="button" disabled={first === 0} onClick={() => setFirst(pageStart(first, page.rowCount, -1))}>
          {DuplicatesTexts.previous}
        </button>
        <span className="duplicates-rows">{DuplicatesTexts.rows(first, last, page.rowCount)}</span>
        <button type="button" disabled={first + DuplicatesPageRows >= page.rowCount} onClick={() => setFirst(pageStart(first, page.rowCount, 1))}>
          {DuplicatesTexts.next}
        </button>
      </div>
      {showColumns && columnSettings && <ColumnsPanel access={columnSettings} onChanged={columnsChanged} onClose={() => setShowColumns(false)} details={false} locks={false} />}
      <table className="duplicates-table">
        <thead>
          <tr>
            <th>#</th>
            <th>{DuplicatesTexts.status}</th>
            {opened.columns.map((c) => (
              <th key={c.source} style={c.width ? { width: c.width, minWidth: c.width } : undefined}>
                {c.name}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {page.rows.map((r) => (
            <tr key={r.row} data-row={r.row} className={`duplicates-status-${r.status}${r.row === selected ? " duplicates-selected" : ""}`} onClick={() => select(r.row)}>
              <td>{rowNumber(r.row)}</td>
              <td className="duplicates-status">{statusText(r.status)}</td>
              {r.cells.map((text, i) => (
                <td
                  key={opened.columns[i]!.source}
                  className={i === r.differs ? "duplicates-differs" : undefined}
                  title={i === r.differs ? DuplicatesTexts.differs(opened.columns[i]!.name) : undefined}
                  style={i === r.differs ? { background: "#f5c6cb" } : undefined}
                >
                  {text}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
