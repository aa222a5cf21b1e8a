// The table view's viewer: the view's pages in ag-grid's infinite row model, a block per page.
import {
  CellStyleModule,
  ColumnApiModule,
  type GridApi,
  InfiniteRowModelModule,
  ModuleRegistry,
  ScrollApiModule,
  TooltipModule,
  createGrid,
} from "ag-grid-community";
import "ag-grid-community/styles/ag-grid.css";
import "ag-grid-community/styles/ag-theme-quartz-no-font.css";
import { useEffect, useRef, useState } from "react";

import { IQZBrowseView_Proxy } from "../../generated/qz.views.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { Alignment, type BrowseCell, type BrowseViewAccess, type BrowseViewSource, openBrowseView, pageRows } from "./browse";

// Waits for a work item of the server; its error is raised.
async function finished(item: { get_Finished(): Promise<boolean>; get_Failed(): Promise<boolean>; RaiseException(): Promise<void> } | null) {
  if (!item) return;
  while (!(await item.get_Finished())) await new Promise((r) => setTimeout(r, 50));
  if (await item.get_Failed()) await item.RaiseException();
}

ModuleRegistry.registerModules([InfiniteRowModelModule, CellStyleModule, ColumnApiModule, ScrollApiModule, TooltipModule]);

// The view's access over its engine's proxy.
export async function browseViewAccess(engine: ObjectProxy): Promise<BrowseViewAccess> {
  const view = await engine.$queryInterface(IQZBrowseView_Proxy);
  if (!view) throw new Error("The node is not a table view");
  const data = await view.get_ViewDataSource();
  if (!data) throw new Error("The table view has no data");
  return {
    data,
    prepare: async () => {
      if (await view.get_ViewDataInvalid()) await view.PrepareViewData();
    },
    columns: async () => {
      const list = await view.get_ViewColumns();
      const count = list ? await list.get_Count() : 0;
      const out: { name: string; caption: string; source: number; inGrid: boolean; type: number }[] = [];
      for (let i = 0; i < count; ++i) {
        const item = await list!.getItem(i);
        if (!item) continue;
        out.push({
          name: await item.get_Name(),
          caption: await item.get_DisplayName(),
          source: await item.get_SourceColumnIndex(),
          inGrid: await item.get_InGrid(),
          type: await item.get_DataType(),
        });
      }
      return out;
    },
    defaultStyle: (sources) => data.GetDefaultStyle(sources),
    sort: async (keys) => {
      const sorting = await view.get_Sorting();
      const columns = sorting ? await sorting.get_SortingColumns() : null;
      if (!sorting || !columns) return;
      await columns.Clear();
      for (const key of keys) {
        const item = await columns.get_Add();
        if (!item) continue;
        await item.set_Name(key.name);
        await item.set_SortDirection(key.descending ? 1 : 0);
      }
      await sorting.set_Enabled(keys.length > 0);
      await finished(await view.PrepareViewDataAsync());
    },
    find: async (text, again) => {
      const search = await view.get_Search();
      const params = search ? await search.get_Params() : null;
      if (!search || !params) return null;
      await params.set_SearchText(text);
      const found = again ? await search.FindAgain() : await search.Find();
      if (!found) return null;
      return { row: Number(await search.get_SearchRowIndex()), column: await search.get_SearchColIndex() };
    },
  };
}

const alignClass = (c: BrowseCell) => (c.align === Alignment.Right ? "cell-right" : c.align === Alignment.Center ? "cell-center" : "cell-left");

export const BrowseTexts = {
  search: "Search",
  find: "Find",
  findAgain: "Find again",
  notFound: (text: string) => `"${text}" not found`,
};

export function BrowseViewer({ view, onError }: { view: ObjectProxy; onError(e: unknown): void }) {
  const host = useRef<HTMLDivElement>(null);
  const grid = useRef<{ api: GridApi; access: BrowseViewAccess; source: BrowseViewSource } | null>(null);
  const [text, setText] = useState("");
  const [status, setStatus] = useState("");
  const find = (again: boolean) => {
    const g = grid.current;
    if (!g?.access.find || text === "") return;
    g.access.find(text, again).then((hit) => {
      if (!hit) {
        setStatus(BrowseTexts.notFound(text));
        return;
      }
      setStatus("");
      g.api.ensureIndexVisible(hit.row, "middle");
      g.api.setFocusedCell(hit.row, `c${hit.column}`);
    }, onError);
  };
  useEffect(() => {
    let close: (() => void) | null = null;
    let gone = false;
    browseViewAccess(view).then((access) => {
      if (gone) return;
      close = openBrowseView(
        access,
        (source, columns) => {
          if (!host.current) return { reload: () => undefined, destroy: () => undefined };
          const names = new Map(columns.map((c) => [c.field, c.name] as const));
          const api: GridApi = createGrid(host.current, {
            onSortChanged: (e) => {
              // Sorted on the server: the header's keys become the view's sort keys.
              const keys = e.api
                .getColumnState()
                .filter((c) => c.sort && names.has(c.colId))
                .sort((a, b) => (a.sortIndex ?? 0) - (b.sortIndex ?? 0))
                .map((c) => ({ name: names.get(c.colId)!, descending: c.sort === "desc" }));
              source.changeRows(() => access.sort!(keys)).then(
                () => api.purgeInfiniteCache(),
                (err: unknown) => {
                  onError(err);
                  api.purgeInfiniteCache();
                },
              );
            },
            theme: "legacy",
            rowModelType: "infinite",
            cacheBlockSize: pageRows(columns.length),
            maxBlocksInCache: 50,
            datasource: source,
            columnDefs: [
              { headerName: "#", valueGetter: (p) => (p.node?.rowIndex ?? 0) + 1, width: 90 },
              ...columns.map((c) => ({
                field: c.field,
                headerName: c.headerName,
                ...(c.caption && c.caption !== c.name ? { headerTooltip: c.caption } : {}),
                sortable: !!access.sort,
                valueFormatter: (p: { value?: BrowseCell }) => p.value?.text ?? "",
                cellClass: (p: { value?: BrowseCell }) => (p.value ? [alignClass(p.value), ...(p.value.italic ? ["cell-italic"] : []), ...(p.value.isNull ? ["null-value"] : [])] : []),
              })),
            ],
          });
          grid.current = { api, access, source };
          return {
            reload: () => api.purgeInfiniteCache(),
            destroy: () => {
              grid.current = null;
              api.destroy();
            },
          };
        },
        onError,
      );
    }, onError);
    return () => {
      gone = true;
      close?.();
    };
  }, [view, onError]);
  return (
    <div className="browse-panel">
      <div className="browse-search">
        <input
          aria-label={BrowseTexts.search}
          placeholder={BrowseTexts.search}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") find(false);
          }}
        />
        <button type="button" onClick={() => find(false)}>
          {BrowseTexts.find}
        </button>
        <button type="button" onClick={() => find(true)}>
          {BrowseTexts.findAgain}
        </button>
        {status && <span className="browse-status">{status}</span>}
      </div>
      <div className="table-browser browse-view ag-theme-quartz" ref={host} />
    </div>
  );
}
