// The table view's viewer: the view's pages in ag-grid's infinite row model, a block per page.
import { type GridApi, InfiniteRowModelModule, ModuleRegistry, createGrid } from "ag-grid-community";
import "ag-grid-community/styles/ag-grid.css";
import "ag-grid-community/styles/ag-theme-quartz-no-font.css";
import { useEffect, useRef } from "react";

import { IQZBrowseView_Proxy } from "../../generated/qz.views.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { Alignment, type BrowseCell, type BrowseViewAccess, openBrowseView, pageRows } from "./browse";

ModuleRegistry.registerModules([InfiniteRowModelModule]);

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
      const out: { name: string; caption: string; source: number; inGrid: boolean }[] = [];
      for (let i = 0; i < count; ++i) {
        const item = await list!.getItem(i);
        if (!item) continue;
        out.push({
          name: await item.get_Name(),
          caption: await item.get_DisplayName(),
          source: await item.get_SourceColumnIndex(),
          inGrid: await item.get_InGrid(),
        });
      }
      return out;
    },
    defaultStyle: (sources) => data.GetDefaultStyle(sources),
  };
}

const alignClass = (c: BrowseCell) => (c.align === Alignment.Right ? "cell-right" : c.align === Alignment.Center ? "cell-center" : "cell-left");

export function BrowseViewer({ view, onError }: { view: ObjectProxy; onError(e: unknown): void }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let close: (() => void) | null = null;
    let gone = false;
    browseViewAccess(view).then((access) => {
      if (gone) return;
      close = openBrowseView(
        access,
        (source, columns) => {
          if (!host.current) return { reload: () => undefined, destroy: () => undefined };
          const api: GridApi = createGrid(host.current, {
            theme: "legacy",
            rowModelType: "infinite",
            cacheBlockSize: pageRows(columns.length),
            maxBlocksInCache: 50,
            datasource: source,
            columnDefs: [
              { headerName: "#", valueGetter: (p) => (p.node?.rowIndex ?? 0) + 1, width: 110 },
              ...columns.map((c) => ({
                field: c.field,
                headerName: c.headerName,
                valueFormatter: (p: { value?: BrowseCell }) => p.value?.text ?? "",
                cellClass: (p: { value?: BrowseCell }) => (p.value ? [alignClass(p.value), ...(p.value.italic ? ["cell-italic"] : []), ...(p.value.isNull ? ["null-value"] : [])] : []),
              })),
            ],
          });
          return { reload: () => api.purgeInfiniteCache(), destroy: () => api.destroy() };
        },
        onError,
      );
    }, onError);
    return () => {
      gone = true;
      close?.();
    };
  }, [view, onError]);
  return <div className="table-browser browse-view ag-theme-quartz" ref={host} />;
}
