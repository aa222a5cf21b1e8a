// The duplicates view's viewer: a page of the view's rows with each row's status; a click on a
// row selects it, and the rows of its contradiction group then mark the cell where they first
// differ from it.
import { useCallback, useEffect, useState } from "react";

import { IQZDuplicatesView_Proxy } from "../../generated/qz.views.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { DefaultGridOptions } from "../browse/browse";
import {
  type DuplicatesAccess,
  type DuplicatesColumn,
  type DuplicatesPage,
  DuplicatesPageRows,
  DuplicatesTexts,
  EmptySelectedRowIndex,
  pageStart,
  readDuplicatesPage,
  statusText,
} from "./duplicates";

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
  const list = await view.get_ViewColumns();
  const count = list ? await list.get_Count() : 0;
  const columns: DuplicatesColumn[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await list!.getItem(i);
    if (!item || !(await item.get_InGrid())) continue;
    const source = await item.get_SourceColumnIndex();
    if (source >= 0) columns.push({ name: await item.get_Name(), source });
  }
  return {
    view,
    columns,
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
        <button type="button" disabled={first === 0} onClick={() => setFirst(pageStart(first, page.rowCount, -1))}>
          {DuplicatesTexts.previous}
        </button>
        <span className="duplicates-rows">{DuplicatesTexts.rows(first, last, page.rowCount)}</span>
        <button type="button" disabled={first + DuplicatesPageRows >= page.rowCount} onClick={() => setFirst(pageStart(first, page.rowCount, 1))}>
          {DuplicatesTexts.next}
        </button>
      </div>
      <table className="duplicates-table">
        <thead>
          <tr>
            <th>#</th>
            <th>{DuplicatesTexts.status}</th>
            {opened.columns.map((c) => (
              <th key={c.source}>{c.name}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {page.rows.map((r) => (
            <tr key={r.row} data-row={r.row} className={`duplicates-status-${r.status}${r.row === selected ? " duplicates-selected" : ""}`} onClick={() => select(r.row)}>
              <td>{r.row}</td>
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
