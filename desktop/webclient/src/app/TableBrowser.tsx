// The table browser: an output port's table in ag-grid's infinite row model, its blocks
// aligned with the block cache's, reloaded when the server reports a change of the data.
import { type GridApi, InfiniteRowModelModule, ModuleRegistry, createGrid } from "ag-grid-community";
// The grid's styles as files of the page's own origin: the page's content policy refuses the
// style elements the grid's theming would inject.
import "ag-grid-community/styles/ag-grid.css";
import "ag-grid-community/styles/ag-theme-quartz-no-font.css";
import { useEffect, useRef } from "react";

import { DefaultBlockSize } from "../rpc/data_source_cache";
import { openTableView } from "./table_browser";
import type { OutputTable } from "./workflow_model";

ModuleRegistry.registerModules([InfiniteRowModelModule]);

export function TableBrowser({ table, onError }: { table: OutputTable; onError(e: unknown): void }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      openTableView(
        table,
        (source, columns) => {
          if (!host.current) return { reload: () => undefined, destroy: () => undefined };
          const api: GridApi = createGrid(host.current, {
            theme: "legacy",
            rowModelType: "infinite",
            cacheBlockSize: table.cache.blockSize || DefaultBlockSize,
            maxBlocksInCache: 50,
            datasource: source,
            columnDefs: [
              { headerName: "#", valueGetter: (p) => (p.node?.rowIndex ?? 0) + 1, width: 90 },
              ...columns.map((c) => ({ field: c.field, headerName: c.headerName })),
            ],
          });
          return { reload: () => api.purgeInfiniteCache(), destroy: () => api.destroy() };
        },
        onError,
      ),
    [table, onError],
  );
  return <div className="table-browser ag-theme-quartz" ref={host} />;
}
