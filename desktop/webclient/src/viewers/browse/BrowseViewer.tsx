// The table view's viewer: the view's pages in ag-grid's infinite row model, a block per page.
import {
  CellStyleModule,
  type ColDef,
  ColumnApiModule,
  type GridApi,
  InfiniteRowModelModule,
  ModuleRegistry,
  RenderApiModule,
  ScrollApiModule,
  TooltipModule,
  createGrid,
} from "ag-grid-community";
import "ag-grid-community/styles/ag-grid.css";
import "ag-grid-community/styles/ag-theme-quartz-no-font.css";
import { type ComponentType, useEffect, useMemo, useRef, useState } from "react";

import { IQZProgressTracker_GUID } from "../../generated/qz.core";
import { IQZInterfacesScopeContainer_Proxy, IQZProgressTracker_Proxy } from "../../generated/qz.core.rpc";
import { IQZSequentialProgressStream_Proxy } from "../../generated/qz.storage.rpc";
import { IQZBrowseViewSearchPreview_Proxy, IQZBrowseView_Proxy } from "../../generated/qz.views.rpc";
import { TrackedProgress, useTrackedOperation } from "../../components/tracked_call";
import { type ViewFollow, ViewVendorRegistry } from "../../registries/view_vendors";
import type { ObjectProxy } from "../../rpc/proxy";
import { DetailingTexts, DetailingViewGuid, selectionRows } from "../detailing/detailing";
import { followOutput } from "../follow";
import { ConditionErrors, type ConditionRow, ConditionsTable, type FilterState, answeredRows, readFilter, writeConditions } from "../../wizards/conditions";
import {
  Alignment,
  BrowseFilterTexts,
  BrowseGroupTexts,
  BrowseSortTexts,
  type BrowseGridOptions,
  BrowseOptionTexts,
  DefaultGridOptions,
  DefaultSearchSettings,
  GridOptionNames,
  type SearchSettings,
  SearchTexts,
  type SortKey,
  DefaultSortSettings,
  SortSettingNames,
  type SortSettings,
  type GroupKeysEdit,
  editGroupKeys,
  leadingColumns,
  readOptions,
  readSortSettings,
  runSearch,
  shownColumns,
  shownText,
  typeIconClass,
  writeOption,
  writeSortSettings,
  type BrowseFormatAccess,
  BrowseFormatTexts,
  applyFilter,
  applyFormats,
  formatPreview,
  formattable,
  type BrowseCell,
  type BrowseColumn,
  BrowseLineTexts,
  type BrowseViewAccess,
  type BrowseViewSource,
  type CellRange,
  cellRange,
  copyCells,
  inRange,
  lineIndex,
  openBrowseView,
  type OpenedBrowseView,
  pageRows,
  type PrepareNotice,
  type PrepareWatch,
  type ComputationTracker,
  BrowsePrepareTexts,
  followComputation,
  prepareNotice,
} from "./browse";
import { type ColumnSettings, ColumnTexts, DetailTexts, columnSettingsAccess, detailColumns, detailFields, moveShown, readColumnSettings } from "./columns";
import { ColumnsPanel } from "./ColumnsPanel";
import { BrowseExportTexts, EmptyExportSelectedRowIndex, type ExportKind, GridExportFormat, downloadFile, exportFileName, exportMimeType, readExport } from "./export";

ModuleRegistry.registerModules([InfiniteRowModelModule, CellStyleModule, ColumnApiModule, RenderApiModule, ScrollApiModule, TooltipModule]);

// The view's access over its engine's proxy.
export async function browseViewAccess(engine: ObjectProxy, watch?: PrepareWatch): Promise<BrowseViewAccess> {
  const view = await engine.$queryInterface(IQZBrowseView_Proxy);
  if (!view) throw new Error("The node is not a table view");
  // The session's tracker, found in the view's interface scope once asked for (null without one).
  let trackerLookup: Promise<ComputationTracker | null> | null = null;
  const tracker = () =>
    (trackerLookup ??= (async () => {
      const container = await engine.$queryInterface(IQZInterfacesScopeContainer_Proxy);
      const scope = container ? await container.get_Scope() : null;
      const found = scope ? await scope.FindObject(IQZProgressTracker_GUID) : null;
      return found?.Result && found.obj ? await found.obj.$queryInterface(IQZProgressTracker_Proxy) : null;
    })().catch(() => null));
  // A computation of the rows, shown while it runs with its process's percent; its Cancel is
  // the view's CancelProcess.
  const prepareShown = async (text: string) => followComputation(await view.PrepareViewDataAsync(), { watch, text, cancel: () => view.CancelProcess(), tracker });
  const data = await view.get_ViewDataSource();
  if (!data) throw new Error("The table view has no data");
  const preview = await engine.$queryInterface(IQZBrowseViewSearchPreview_Proxy);
  return {
    data,
    prepare: async () => {
      if (await view.get_ViewDataInvalid()) await view.PrepareViewData();
    },
    invalid: () => view.get_ViewDataInvalid(),
    columns: async () => readColumnSettings(await view.get_ViewColumns()),
    columnSettings: columnSettingsAccess(() => view.get_ViewColumns()),
    sortKeys: async () => {
      const sorting = await view.get_Sorting();
      const columns = sorting ? await sorting.get_SortingColumns() : null;
      if (!sorting || !columns || !(await sorting.get_Enabled())) return [];
      const count = await columns.get_Count();
      const keys: SortKey[] = [];
      for (let i = 0; i < count; ++i) {
        const item = await columns.getItem(i);
        if (item) keys.push({ name: await item.get_Name(), descending: (await item.get_SortDirection()) === 1, caseSensitive: await item.get_CaseSensitive() });
      }
      return keys;
    },
    sortSettings: {
      read: async () => readSortSettings(await view.get_Sorting()),
      write: async (settings) => {
        const sorting = await view.get_Sorting();
        await writeSortSettings(sorting, await readSortSettings(sorting), settings);
      },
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
        if (key.caseSensitive !== undefined) await item.set_CaseSensitive(key.caseSensitive);
      }
      await sorting.set_Enabled(keys.length > 0);
      await prepareShown(BrowsePrepareTexts.sorting);
    },
    grouping: {
      read: async () => {
        const grouping = await view.get_Grouping();
        const columns = grouping ? await grouping.get_GroupingColumns() : null;
        if (!grouping || !columns || !(await grouping.get_Enabled())) return [];
        const count = await columns.get_Count();
        const keys: SortKey[] = [];
        for (let i = 0; i < count; ++i) {
          const item = await columns.getItem(i);
          if (item) keys.push({ name: await item.get_Name(), descending: (await item.get_SortDirection()) === 1, caseSensitive: await item.get_CaseSensitive() });
        }
        return keys;
      },
      write: async (keys) => {
        const grouping = await view.get_Grouping();
        const columns = grouping ? await grouping.get_GroupingColumns() : null;
        if (!grouping || !columns) return;
        await columns.Clear();
        for (const key of keys) {
          const item = await columns.get_Add();
          if (!item) continue;
          await item.set_Name(key.name);
          await item.set_SortDirection(key.descending ? 1 : 0);
          if (key.caseSensitive !== undefined) await item.set_CaseSensitive(key.caseSensitive);
        }
        await grouping.set_Enabled(keys.length > 0);
        await prepareShown(BrowsePrepareTexts.groupingRows);
      },
    },
    filter: {
      conditions: async () => {
        const filtering = await view.get_Filtering();
        return filtering ? filtering.get_FilterColumns() : null;
      },
      control: {
        stash: async () => (await view.get_Filtering())?.StashFilterCollection(),
        restore: async () => (await view.get_Filtering())?.RestoreFilterCollection(),
        enabled: async () => (await (await view.get_Filtering())?.get_Enabled()) ?? false,
        setEnabled: async (value) => (await view.get_Filtering())?.set_Enabled(value),
        prepare: async () => prepareShown(BrowsePrepareTexts.filtering),
        invalid: () => view.get_ViewDataInvalid(),
      },
    },
    options: {
      read: async () => readOptions(await view.get_Options()),
      write: async (name, value) => writeOption(await view.get_Options(), name, value),
    },
    formats: {
      columns: async () => {
        const list = await view.get_ViewColumns();
        const count = list ? await list.get_Count() : 0;
        const out: { name: string; type: number; format: string }[] = [];
        for (let i = 0; i < count; ++i) {
          const item = await list!.getItem(i);
          if (item && (await item.get_InGrid())) out.push({ name: await item.get_Name(), type: await item.get_DataType(), format: await item.get_DisplayFormat() });
        }
        return out;
      },
      samples: async () => (await view.get_ViewColumns())?.get_FormatSamples() ?? { FloatSample: "1234.5678", DateSample: "" },
      test: async (sample, format, type) => (await (await view.get_ViewColumns())?.TestDisplayFormat(sample, format, type)) ?? "",
      write: async (name, format) => {
        const list = await view.get_ViewColumns();
        const count = list ? await list.get_Count() : 0;
        for (let i = 0; i < count; ++i) {
          const item = await list!.getItem(i);
          if (!item || (await item.get_Name()) !== name) continue;
          await item.set_DisplayFormat(format);
          await item.set_UseCustomFormat(format !== "");
          return;
        }
      },
    },
    ...(preview
      ? {
          marks: {
            preview: (text: string, first: bigint, last: bigint) => preview.PreviewSearch(text, first, last),
            columnCount: async () => {
              const columns = await data.get_Columns();
              return columns ? await columns.get_Count() : 0;
            },
          },
        }
      : {}),
    exportView: async (format, row) => {
      // The view's stream, read through its progress interface.
      const stream = row === null ? await view.ExportGrid(format) : await view.ExportDetailing(format, BigInt(row));
      const progress = stream ? await stream.$queryInterface(IQZSequentialProgressStream_Proxy) : null;
      stream?.$dispose();
      if (!progress) throw new Error(BrowseExportTexts.noStream);
      return { stream: progress, dispose: () => progress.$dispose() };
    },
    search: {
      read: async () => {
        const params = await (await view.get_Search())?.get_Params();
        if (!params) return DefaultSearchSettings;
        return { compareType: await params.get_CompareType(), caseSensitive: await params.get_CaseSensitive(), mode: await params.get_SearchMode() };
      },
      write: async (settings) => {
        const params = await (await view.get_Search())?.get_Params();
        if (!params) return;
        await params.set_CompareType(settings.compareType);
        await params.set_CaseSensitive(settings.caseSensitive);
        await params.set_SearchMode(settings.mode);
      },
    },
    find: async (text, again, how) => {
      const search = await view.get_Search();
      const params = search ? await search.get_Params() : null;
      if (!search || !params) return null;
      return runSearch(search, params, text, again, how ?? { ...DefaultSearchSettings, columns: [] });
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

// The view's filter: its conditions in the conditions' editor; Apply writes them, enables the
// filter when there are any and prepares the view's rows again (a failure puts the former
// conditions back and shows its text, the conditions' own errors under their rows).
function BrowseFilter({ access, source, onApplied, onClose }: { access: BrowseViewAccess; source: BrowseViewSource; onApplied(): void; onClose(): void }) {
  const [state, setState] = useState<FilterState | null>(null);
  const [rows, setRows] = useState<readonly ConditionRow[]>([]);
  const [errors, setErrors] = useState<readonly (string | null)[]>([]);
  const [failure, setFailure] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let alive = true;
    access
      .filter!.conditions()
      .then((f) => (f ? readFilter(f) : null))
      .then(
        (s) => {
          if (!alive || !s) return;
          setState(s);
          setRows(s.rows);
        },
        (e: unknown) => alive && setFailure(e instanceof Error ? e.message : String(e)),
      );
    return () => {
      alive = false;
    };
  }, [access]);
  const apply = () => {
    if (!state) return;
    setBusy(true);
    setFailure("");
    source
      // Rows edited while Apply runs stay as edited.
      .changeRows(() => applyFilter(access.filter!.control, async () => setRows(answeredRows(rows, await writeConditions(state.filter, rows))), rows.length > 0))
      .then(
        () => {
          setErrors([]);
          onApplied();
        },
        (e: unknown) => {
          if (e instanceof ConditionErrors) setErrors(e.rows);
          setFailure(e instanceof Error ? e.message : String(e));
          onApplied();
        },
      )
      .finally(() => setBusy(false));
  };
  return (
    <div className="browse-filter" role="region" aria-label={BrowseFilterTexts.filter}>
      {state && <ConditionsTable state={state} rows={rows} errors={errors} change={setRows} />}
      <button type="button" disabled={!state || busy} onClick={apply}>
        {BrowseFilterTexts.apply}
      </button>
      <button type="button" onClick={onClose}>
        {BrowseFilterTexts.close}
      </button>
      {failure && <div className="inspector-error browse-filter-error">{failure}</div>}
    </div>
  );
}

// The display formats of the view's float, integer and date-time columns, each beside its
// type's sample in it; Apply checks and writes the changed ones and the grid reads its pages
// again.
function BrowseFormats({ formats, onApplied, onClose }: { formats: BrowseFormatAccess; onApplied(): void; onClose(): void }) {
  const [columns, setColumns] = useState<{ name: string; type: number; format: string }[] | null>(null);
  const [changed, setChanged] = useState<ReadonlyMap<string, string>>(new Map());
  const [previews, setPreviews] = useState<ReadonlyMap<string, string>>(new Map());
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let alive = true;
    formats.columns().then(
      (c) => alive && setColumns(c.filter((x) => formattable(x.type))),
      (e: unknown) => alive && setFailure(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      alive = false;
    };
  }, [formats]);
  const edit = (column: { name: string; type: number }, format: string) => {
    setChanged((m) => new Map(m).set(column.name, format));
    formats
      .samples()
      .then((samples) => formatPreview((s, f, t) => formats.test(s, f, t), samples, column, format))
      .then(
        (shown) => setPreviews((m) => new Map(m).set(column.name, shown)),
        (e: unknown) => setPreviews((m) => new Map(m).set(column.name, e instanceof Error ? e.message : String(e))),
      );
  };
  const apply = () => {
    setFailure("");
    applyFormats(formats, changed).then(
      () => {
        setChanged(new Map());
        onApplied();
      },
      (e: unknown) => setFailure(e instanceof Error ? e.message : String(e)),
    );
  };
  return (
    <div className="browse-formats" role="region" aria-label={BrowseFormatTexts.formats}>
      {(columns ?? []).map((c) => (
        <div key={c.name} className="browse-format">
          <label>
            {c.name}{" "}
            <input aria-label={BrowseFormatTexts.format(c.name)} value={changed.get(c.name) ?? c.format} onChange={(e) => edit(c, e.target.value)} />
          </label>
          <span className="browse-format-sample">{previews.get(c.name) ?? ""}</span>
        </div>
      ))}
      <button type="button" onClick={apply}>
        {BrowseFormatTexts.apply}
      </button>
      <button type="button" onClick={onClose}>
        {BrowseFormatTexts.close}
      </button>
      {failure && <div className="inspector-error">{failure}</div>}
    </div>
  );
}

// The drill-down panel, as registered (it shows the rows of the cells selected here).
type DetailingPanel = ComponentType<{ view: ObjectProxy; onError(e: unknown): void; selection?: readonly number[] }>;

// The detail panel: the fields of the row clicked last (the columns in the details, in the
// view's order), labelled as the options ask.
function BrowseDetail({ access, row, options, revision }: { access: BrowseViewAccess; row: number | null; options: BrowseGridOptions; revision: number }) {
  const [fields, setFields] = useState<ReturnType<typeof detailFields> | null>(null);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    let alive = true;
    setFailure("");
    if (row === null || !access.columnSettings) {
      setFields(null);
      return;
    }
    (async () => {
      const columns = detailColumns(await access.columnSettings!.read());
      const page = columns.length > 0 ? await access.data.GetDataPage(columns.map((c) => c.source), BigInt(row), BigInt(row)) : null;
      const cells = page?.Cells[0];
      if (alive) setFields(cells ? detailFields(columns, cells, options) : []);
    })().catch((e: unknown) => alive && setFailure(e instanceof Error ? e.message : String(e)));
    return () => {
      alive = false;
    };
  }, [access, row, options, revision]);
  return (
    <div className="browse-detail" role="region" aria-label={DetailTexts.detail}>
      {row === null && <span className="browse-detail-hint">{DetailTexts.nothing}</span>}
      {fields && (
        <table>
          <tbody>
            {fields.map((f) => (
              <tr key={f.name} data-field={f.name}>
                {f.label !== "" && <th>{f.label}</th>}
                <td className={f.isNull ? "null-value" : undefined}>{f.text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {failure && <div className="inspector-error">{failure}</div>}
    </div>
  );
}

// The grid's width of a column whose width the view does not set.
const DefaultColumnWidth = 200;

interface OpenedGrid {
  api: GridApi;
  access: BrowseViewAccess;
  source: BrowseViewSource;
  relayout(): void;
}

// embedded: shown inside a drill-down panel (no drill-down of its own).
// caption: the view's caption, which names its exports' files.
// follow: how the view follows its input's change notices: after each it is taken over the
// input again and its grid, the same one, reads the columns and rows again (its focus and
// selection kept; no rows while the input is a closed table; the refresh's failure, such as a
// port left without a table, shown over the grid).
export function BrowseViewer({
  view,
  onError,
  embedded = false,
  caption = "",
  follow,
}: {
  view: ObjectProxy;
  onError(e: unknown): void;
  embedded?: boolean;
  caption?: string;
  follow?: ViewFollow;
}) {
  const host = useRef<HTMLDivElement>(null);
  const grid = useRef<OpenedGrid | null>(null);
  // The opened view: after a run over its input it is refreshed, its one grid updated in place.
  const openedView = useRef<OpenedBrowseView | null>(null);
  // The view's options as the grid follows them (read when the view opens).
  const gridOptions = useRef<BrowseGridOptions>(DefaultGridOptions);
  const [options, setOptions] = useState<BrowseGridOptions | null>(null);
  const [showOptions, setShowOptions] = useState(false);
  // The sort keys the headers show (read when the view opens, then the headers' own).
  const sortKeys = useRef<readonly SortKey[]>([]);
  // Whether the header's sort compares strings with their case (the view's keys' mode).
  const [caseSort, setCaseSort] = useState(true);
  const caseSortRef = useRef(true);
  // The view's column settings (their names in the view's order, and their input columns).
  const settings = useRef<readonly ColumnSettings[]>([]);
  // Bumped when the rows or the columns the detail panel shows may have changed.
  const [revision, setRevision] = useState(0);
  const [detailRow, setDetailRow] = useState<number | null>(null);
  const setOption = (name: keyof BrowseGridOptions, value: boolean) => {
    const g = grid.current;
    if (!g?.access.options) return;
    // Shown at once; a value the server refuses is taken back.
    const before = gridOptions.current;
    const show = (o: BrowseGridOptions) => {
      gridOptions.current = o;
      setOptions(o);
      g.relayout();
    };
    show({ ...before, [name]: value });
    g.access.options.write(name, value).catch((e: unknown) => {
      show(before);
      onError(e);
    });
  };
  const [text, setText] = useState("");
  const [search, setSearch] = useState<SearchSettings>(DefaultSearchSettings);
  const [line, setLine] = useState("");
  const [status, setStatus] = useState("");
  const [filtering, setFiltering] = useState(false);
  const [showColumns, setShowColumns] = useState(false);
  // Shown while the view's data is not prepared (after the open or a change of its rows).
  const [notice, setNotice] = useState<PrepareNotice | null>(null);
  // Whether the view's filter is on while its data is not prepared ("Clear filter" offered).
  const [filterOn, setFilterOn] = useState(false);
  // The notice shown, and the grid's rows with it: none while the view's data is not prepared.
  const showPrepared = (g: OpenedGrid | null, shown: PrepareNotice | null) => {
    setNotice(shown);
    const unprepared = shown !== null && shown.text !== "";
    if (unprepared && g?.access.filter) g.access.filter.control.enabled().then(setFilterOn, () => setFilterOn(false));
    else setFilterOn(false);
    if (!g || g.source.unprepared === unprepared) return;
    g.source.unprepared = unprepared;
    reload(g);
  };
  const checkPrepared = (access: BrowseViewAccess, text: string) =>
    prepareNotice(access, text).then(
      (shown) => showPrepared(grid.current?.access === access ? grid.current : null, shown),
      () => undefined,
    );
  // The rows prepared again by a change (its error shown), the notice checked and the page
  // read again.
  const prepareAgain = (g: OpenedGrid, change: () => Promise<void>, text: string) =>
    g.source
      .changeRows(change)
      .then(
        () => checkPrepared(g.access, text),
        (e: unknown) => {
          onError(e);
          return checkPrepared(g.access, text);
        },
      )
      .finally(() => reload(g));
  // The sort keys cleared (a kept key the input cannot sort by): the rows prepared again.
  const clearSort = () => {
    const g = grid.current;
    if (!g?.access.sort) return;
    const sort = g.access.sort;
    // No header shows a key any more.
    sortKeys.current = [];
    g.relayout();
    void prepareAgain(g, () => sort([]), BrowsePrepareTexts.sort);
  };
  // The filter turned off (a condition the input cannot test, or a cancelled filter): the
  // rows prepared again; the conditions stay for the filter's editor.
  const clearFilter = () => {
    const g = grid.current;
    const control = g?.access.filter?.control;
    if (!g || !control) return;
    void prepareAgain(
      g,
      async () => {
        await control.setEnabled(false);
        await control.prepare();
      },
      BrowseFilterTexts.notPrepared,
    );
  };
  // The sort settings (collation, buffering) set: written, and the keys sorted again with them.
  const [sortSettings, setSortSettings] = useState<SortSettings>(DefaultSortSettings);
  const sortSetting = (name: keyof SortSettings, value: boolean) => {
    const g = grid.current;
    if (!g?.access.sortSettings) return;
    const next = { ...sortSettings, [name]: value };
    setSortSettings(next);
    g.source.groupLocaleFold = next.LocaleAware;
    const write = g.access.sortSettings.write;
    const sort = g.access.sort;
    const keys = sortKeys.current;
    void prepareAgain(
      g,
      async () => {
        await write(next);
        if (sort && keys.length > 0) await sort(keys);
      },
      BrowsePrepareTexts.sort,
    );
  };
  // The case mode of the sort turned: the keys sorted again with it.
  const sortCase = (value: boolean) => {
    caseSortRef.current = value;
    setCaseSort(value);
    const g = grid.current;
    if (!g?.access.sort || sortKeys.current.length === 0) return;
    const sort = g.access.sort;
    const keys = sortKeys.current.map((k) => ({ ...k, caseSensitive: value }));
    sortKeys.current = keys;
    void prepareAgain(g, () => sort(keys), BrowsePrepareTexts.sort);
  };
  // The grouping columns chosen (none: no grouping) and the columns to choose from.
  const [groupKeys, setGroupKeys] = useState<readonly SortKey[]>([]);
  const [groupChoices, setGroupChoices] = useState<readonly string[]>([]);
  // The grouping columns' input columns, found among all the view's columns (a hidden one too).
  const groupOn = (g: OpenedGrid, names: readonly string[], keys?: readonly SortKey[]) => {
    g.source.groupNames = names;
    if (keys) g.source.groupCaseless = keys.map((k) => k.caseSensitive === false);
    g.source.groupSources = names.map((n) => settings.current.find((c) => c.name === n)?.source ?? g.source.columns.find((c) => c.name === n)?.source ?? -1).filter((c) => c >= 0);
  };
  const reload = (g: OpenedGrid) => {
    g.api.purgeInfiniteCache();
    setRevision((r) => r + 1);
  };
  const group = (edit: GroupKeysEdit) => {
    const g = grid.current;
    if (!g?.access.grouping) return;
    const before = groupKeys;
    const keys = editGroupKeys(groupKeys, edit);
    setGroupKeys(keys);
    const names = keys.map((k) => k.name);
    g.source
      .changeRows(() => g.access.grouping!.write(keys))
      .then(
        () => {
          groupOn(g, names, keys);
          g.relayout();
          reload(g);
          return checkPrepared(g.access, BrowsePrepareTexts.grouping);
        },
        (e: unknown) => {
          setGroupKeys(before);
          onError(e);
          reload(g);
          return checkPrepared(g.access, BrowsePrepareTexts.grouping);
        },
      );
  };
  // The view's columns read again after a change of their settings: the grid shows them.
  const refreshColumns = (g: OpenedGrid) =>
    g.access
      .columns()
      .then(async (list) => {
        const columns = await shownColumns(list, (sources) => g.access.defaultStyle(sources));
        if (grid.current !== g) return;
        settings.current = list as ColumnSettings[];
        g.source.columns = columns;
        groupOn(g, g.source.groupNames);
        setGroupChoices(columns.map((c) => c.name));
        selected.current = null;
        g.relayout();
        reload(g);
      })
      .catch(onError);
  const [formatting, setFormatting] = useState(false);
  // The selected cells: a click selects one, a click with Shift the rectangle to it.
  const anchor = useRef<{ row: number; column: number } | null>(null);
  const selected = useRef<CellRange | null>(null);
  const [detailing, setDetailing] = useState(false);
  const [detailRows, setDetailRows] = useState<readonly number[]>([]);
  const detailingPanel = embedded ? null : (ViewVendorRegistry.find(DetailingViewGuid)?.component as DetailingPanel | undefined);
  const select = (row: number, column: number, extend: boolean) => {
    if (!extend || !anchor.current) anchor.current = { row, column };
    selected.current = cellRange(anchor.current, { row, column });
    setDetailRows(selectionRows(selected.current));
    setDetailRow(row);
    grid.current?.api.refreshCells({ force: true });
  };
  const copy = () => {
    const g = grid.current;
    if (!g) return;
    // Without a selection the focused cell is copied.
    const focused = g.api.getFocusedCell();
    const at = focused ? g.source.columns.findIndex((c) => c.field === focused.column.getColId()) : -1;
    const range = selected.current ?? (focused && at >= 0 ? cellRange({ row: focused.rowIndex, column: at }, { row: focused.rowIndex, column: at }) : null);
    if (!range) return;
    copyCells(g.source, range)
      .then((copied) => navigator.clipboard.writeText(copied).then(() => copied))
      .then((copied) => setStatus(BrowseLineTexts.copied(copied === "" ? 0 : copied.split("\n").length)), onError);
  };
  const goTo = () => {
    const g = grid.current;
    if (!g) return;
    const index = lineIndex(line, g.source.rowCount);
    if (index === null) {
      setStatus(BrowseLineTexts.notALine(line, g.source.rowCount));
      return;
    }
    setStatus("");
    g.api.ensureIndexVisible(index, "middle");
    const first = g.source.columns[0];
    if (first) {
      g.api.setFocusedCell(index, first.field);
      select(index, 0, false);
    }
  };
  const [exporting, setExporting] = useState(false);
  const exportRun = useTrackedOperation();
  // A computation of the rows under way (sort, grouping, filter), with its Cancel; each shown
  // afresh (its key), so that a Cancel pressed before is not carried over.
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  const [preparing, setPreparing] = useState<{ text: string; cancel: () => void; key: number; percent: number } | null>(null);
  const prepareWatch = useMemo<PrepareWatch>(() => {
    let key = 0;
    return {
      begin: (text, cancel) => {
        key += 1;
        let sent = false;
        setPreparing({
          text,
          key,
          percent: 0,
          cancel: () => {
            if (sent) return;
            sent = true;
            cancel().catch(onErrorRef.current);
          },
        });
      },
      percent: (value) => setPreparing((p) => (p && p.percent !== value ? { ...p, percent: value } : p)),
      end: () => setPreparing(null),
    };
  }, []);
  // The grid or the current row's details read from the view's stream and saved as a file.
  const runExport = (kind: ExportKind) => {
    const g = grid.current;
    if (!g?.access.exportView || exportRun.busy) return;
    setExporting(false);
    const format = kind === "grid-excel" ? GridExportFormat.Excel : GridExportFormat.HTML;
    const row = kind === "details" ? (selected.current?.firstRow ?? EmptyExportSelectedRowIndex) : null;
    const file = exportFileName(caption, format);
    void exportRun.run(BrowseExportTexts.exporting(file), async (control) => {
      const { stream, dispose } = await g.access.exportView!(format, row);
      try {
        downloadFile(file, await readExport(stream, control), exportMimeType(format));
      } finally {
        dispose();
      }
    });
  };
  // The search's settings written to the view at once (the marks of the pages follow them).
  const setSearchSetting = (change: Partial<SearchSettings>) => {
    const next = { ...search, ...change };
    setSearch(next);
    const g = grid.current;
    if (!g?.access.search) return;
    g.access.search.write(next).then(() => {
      if (grid.current === g && g.source.markText !== "") g.api.purgeInfiniteCache();
    }, onError);
  };
  const find = (again: boolean) => {
    const g = grid.current;
    if (!g?.access.find || text === "") return;
    // The pages mark the text's matches from now on.
    if (g.source.markText !== text) {
      g.source.markText = text;
      g.api.purgeInfiniteCache();
    }
    // Only the columns the grid shows, in its order.
    g.access.find(text, again, { ...search, columns: g.source.columns.map((c) => c.source) }).then((hit) => {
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
    let gone = false;
    browseViewAccess(view, prepareWatch).then(async (access) => {
      const read = access.options ? await access.options.read().catch(() => DefaultGridOptions) : DefaultGridOptions;
      const grouped = access.grouping ? await access.grouping.read().catch(() => []) : [];
      const keys = access.sortKeys ? await access.sortKeys().catch(() => []) : [];
      const searching = access.search ? await access.search.read().catch(() => DefaultSearchSettings) : DefaultSearchSettings;
      const sorted = access.sortSettings ? await access.sortSettings.read().catch(() => DefaultSortSettings) : DefaultSortSettings;
      const list = await access.columns().catch(() => []);
      if (gone) return;
      setGroupKeys(grouped);
      setSearch(searching);
      setSortSettings(sorted);
      sortKeys.current = keys;
      caseSortRef.current = keys[0]?.caseSensitive ?? true;
      setCaseSort(caseSortRef.current);
      settings.current = list as ColumnSettings[];
      gridOptions.current = read;
      setOptions(read);
      openedView.current = openBrowseView(
        access,
        (source, columns) => {
          if (!host.current) return { reload: () => undefined, update: async () => undefined, destroy: () => undefined };
          const groupedNames = grouped.map((k) => k.name);
          source.groupNames = groupedNames;
          source.groupCaseless = grouped.map((k) => k.caseSensitive === false);
          source.groupLocaleFold = sorted.LocaleAware;
          source.groupSources = groupedNames.map((n) => settings.current.find((c) => c.name === n)?.source ?? columns.find((c) => c.name === n)?.source ?? -1).filter((c) => c >= 0);
          setGroupChoices(columns.map((c) => c.name));
          const nameOf = (field: string) => source.columns.find((c) => c.field === field)?.name;
          const positionOf = (field: string) => source.columns.findIndex((c) => c.field === field);
          // What the grid shows, from the view's settings as the viewer holds them now (the
          // column definitions are set again after each change, so they carry the whole state).
          const makeDefs = (): ColDef[] => {
            const anyLocked = source.columns.some((c) => c.locked);
            const keyAt = new Map(sortKeys.current.map((k, i) => [k.name, { key: k, index: i }] as const));
            const leading = { lockPosition: "left" as const, suppressMovable: true, lockPinned: true, pinned: anyLocked ? ("left" as const) : null };
            return [
              ...(source.groupSources.length > 0
                ? [
                    {
                      ...leading,
                      colId: "group",
                      headerName: BrowseGroupTexts.column,
                      valueGetter: (p: { data?: { $group?: string } }) => p.data?.$group ?? "",
                      cellClass: "group-header",
                      cellClassRules: { "group-start": (p: { data?: { $group?: string } }) => p.data?.$group !== undefined },
                      width: 180,
                    },
                  ]
                : []),
              ...leadingColumns(gridOptions.current).map((l) => ({
                ...leading,
                colId: l.id,
                headerName: l.headerName,
                valueGetter: (p: { data?: { $row: number; $rec: number } }) => (p.data ? l.number(p.data) : ""),
                width: 90,
              })),
              ...source.columns.map((c) => {
                const sorted = keyAt.get(c.name);
                return {
                  colId: c.field,
                  field: c.field,
                  headerName: c.headerName,
                  ...(c.caption && c.caption !== c.name ? { headerTooltip: c.caption } : {}),
                  headerClass: gridOptions.current.ShowDataTypeIcons ? ["type-icon", typeIconClass(c.type)] : [],
                  sortable: !!access.sort,
                  sort: sorted ? (sorted.key.descending ? ("desc" as const) : ("asc" as const)) : null,
                  sortIndex: sorted && sortKeys.current.length > 1 ? sorted.index : null,
                  // The definitions carry the whole state: a width set back to 0 is the default.
                  width: c.width ? c.width : DefaultColumnWidth,
                  pinned: c.locked ? ("left" as const) : null,
                  lockPinned: true,
                  valueFormatter: (p: { value?: BrowseCell }) => (p.value ? shownText(p.value, gridOptions.current) : ""),
                  cellClass: (p: { value?: BrowseCell }) => (p.value ? [alignClass(p.value), ...(p.value.italic ? ["cell-italic"] : []), ...(p.value.isNull ? ["null-value"] : [])] : []),
                  // Rules are evaluated again on each refresh (a class of cellClass would stay).
                  cellClassRules: {
                    "cell-selected": (p: { node: { rowIndex: number | null } | null }) => inRange(selected.current, p.node?.rowIndex ?? -1, positionOf(c.field)),
                    "search-mark": (p: { data?: { $marks?: Set<number> } }) => !!p.data?.$marks?.has(c.source),
                  },
                };
              }),
            ];
          };
          let opened: OpenedGrid | null = null;
          const api: GridApi = createGrid(host.current, {
            onSortChanged: (e) => {
              // Sorted by a header on the server: the header's keys become the view's sort keys.
              if (e.source !== "uiColumnSorted") return;
              const keys = e.api
                .getColumnState()
                .filter((c) => c.sort && nameOf(c.colId) !== undefined)
                .sort((a, b) => (a.sortIndex ?? 0) - (b.sortIndex ?? 0))
                .map((c) => ({ name: nameOf(c.colId)!, descending: c.sort === "desc", caseSensitive: caseSortRef.current }));
              sortKeys.current = keys;
              source.changeRows(() => access.sort!(keys)).then(
                () => {
                  api.purgeInfiniteCache();
                  setRevision((r) => r + 1);
                  return checkPrepared(access, BrowsePrepareTexts.sort);
                },
                (err: unknown) => {
                  onError(err);
                  api.purgeInfiniteCache();
                  return checkPrepared(access, BrowsePrepareTexts.sort);
                },
              );
            },
            // A column's edge dragged: its width is the view's.
            onColumnResized: (e) => {
              if (!e.finished || e.source !== "uiColumnResized" || !e.column || !access.columnSettings) return;
              const field = e.column.getColId();
              const name = nameOf(field);
              if (name === undefined) return;
              const width = Math.round(e.column.getActualWidth());
              source.columns = source.columns.map((c) => (c.field === field ? { ...c, width } : c));
              access.columnSettings.write(name, { width }).catch((err: unknown) => {
                onError(err);
                if (opened) void refreshColumns(opened);
              });
            },
            // A header dragged to another place: the view's columns take the grid's order.
            onColumnMoved: (e) => {
              if (!e.finished || e.source !== "uiColumnMoved" || !access.columnSettings || !opened) return;
              const shown = e.api
                .getAllDisplayedColumns()
                .map((c) => nameOf(c.getColId()))
                .filter((n): n is string => n !== undefined);
              if (shown.join("\n") === source.columns.map((c) => c.name).join("\n")) return;
              const g = opened;
              moveShown(access.columnSettings, shown)
                .catch(onError)
                .then(() => refreshColumns(g));
            },
            onCellClicked: (e) => {
              const column = positionOf(e.column.getColId());
              if (column < 0 || e.rowIndex === null) return;
              select(e.rowIndex, column, !!(e.event as MouseEvent | null)?.shiftKey);
            },
            onCellKeyDown: (e) => {
              const key = e.event as KeyboardEvent | null;
              if (key && (key.ctrlKey || key.metaKey) && (key.key === "c" || key.key === "C")) copy();
            },
            theme: "legacy",
            rowModelType: "infinite",
            // Blocks under the cap with every column of the view shown (the user may show them).
            cacheBlockSize: pageRows(Math.max(columns.length, settings.current.length)),
            maxBlocksInCache: 50,
            datasource: source,
            // A header dragged out of the grid stays: the columns panel hides columns.
            suppressDragLeaveHidesColumns: true,
            defaultColDef: { resizable: true, wrapHeaderText: gridOptions.current.HeaderWordWrap, autoHeaderHeight: gridOptions.current.HeaderWordWrap },
            columnDefs: makeDefs(),
          });
          opened = {
            api,
            access,
            source,
            relayout: () => {
              api.setGridOption("defaultColDef", { resizable: true, wrapHeaderText: gridOptions.current.HeaderWordWrap, autoHeaderHeight: gridOptions.current.HeaderWordWrap });
              api.setGridOption("columnDefs", makeDefs());
              api.refreshCells({ force: true });
            },
          };
          grid.current = opened;
          return {
            reload: () => {
              api.purgeInfiniteCache();
              setRevision((r) => r + 1);
            },
            // The view's sort and grouping keys read again with its columns (the headers show
            // the keys the view holds now).
            update: async (list, shown) => {
              const keys = access.sortKeys ? await access.sortKeys().catch(() => null) : null;
              const grouping = access.grouping ? await access.grouping.read().catch(() => null) : null;
              const g = opened;
              if (!g || grid.current !== g) return;
              settings.current = list as ColumnSettings[];
              source.columns = shown;
              if (keys) sortKeys.current = keys;
              if (grouping) setGroupKeys(grouping);
              groupOn(g, grouping ? grouping.map((k) => k.name) : source.groupNames, grouping ?? undefined);
              setGroupChoices(shown.map((c) => c.name));
              g.relayout();
              reload(g);
            },
            destroy: () => {
              grid.current = null;
              api.destroy();
            },
          };
        },
        onError,
        // The refresh that ran the view failed (no input): its text, not the rows' state.
        (notice) => {
          const failure = follow?.failure?.() ?? null;
          showPrepared(grid.current, failure !== null ? { error: failure, text: "" } : notice);
        },
      );
    }, onError);
    return () => {
      gone = true;
      openedView.current?.close();
      openedView.current = null;
    };
  }, [view, onError]);
  useEffect(() => {
    if (!follow) return;
    // No rows: the view's results went with its input.
    const clear = () => {
      const g = grid.current;
      g?.source.markStale();
      g?.api.purgeInfiniteCache();
    };
    return followOutput(follow, {
      changed: () => grid.current?.source.markStale(),
      reload: () => void openedView.current?.refresh(),
      empty: () => {
        setNotice(null);
        clear();
      },
      fail: (text) => {
        setNotice({ error: text, text: "" });
        clear();
      },
    });
  }, [follow]);
  const g = grid.current;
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
        <select aria-label={SearchTexts.compareType} title={SearchTexts.compareType} value={search.compareType} onChange={(e) => setSearchSetting({ compareType: Number(e.target.value) })}>
          {SearchTexts.compareTypes.map((caption, i) => (
            <option key={caption} value={i}>
              {caption}
            </option>
          ))}
        </select>
        <select aria-label={SearchTexts.mode} title={SearchTexts.mode} value={search.mode} onChange={(e) => setSearchSetting({ mode: Number(e.target.value) })}>
          {SearchTexts.modes.map((caption, i) => (
            <option key={caption} value={i}>
              {caption}
            </option>
          ))}
        </select>
        <label className="browse-case">
          <input type="checkbox" checked={search.caseSensitive} onChange={(e) => setSearchSetting({ caseSensitive: e.target.checked })} /> {SearchTexts.caseSensitive}
        </label>
        <button type="button" onClick={() => find(false)}>
          {BrowseTexts.find}
        </button>
        <button type="button" onClick={() => find(true)}>
          {BrowseTexts.findAgain}
        </button>
        <input
          aria-label={BrowseLineTexts.goTo}
          placeholder={BrowseLineTexts.goTo}
          className="browse-line"
          value={line}
          onChange={(e) => setLine(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") goTo();
          }}
        />
        <button type="button" onClick={goTo}>
          {BrowseLineTexts.goTo}
        </button>
        <button type="button" onClick={copy}>
          {BrowseLineTexts.copy}
        </button>
        <button type="button" aria-pressed={filtering} onClick={() => setFiltering(!filtering)}>
          {BrowseFilterTexts.filter}
        </button>
        {g?.access.sort && (
          <label>
            <input type="checkbox" checked={caseSort} onChange={(e) => sortCase(e.target.checked)} />
            {BrowseSortTexts.caseSensitive}
          </label>
        )}
        {g?.access.sortSettings &&
          SortSettingNames.map((name) => (
            <label key={name}>
              <input type="checkbox" checked={sortSettings[name]} onChange={(e) => sortSetting(name, e.target.checked)} />
              {BrowseSortTexts[name]}
            </label>
          ))}
        <select aria-label={BrowseGroupTexts.group} value={groupKeys[0]?.name ?? ""} onChange={(e) => group({ kind: "lead", name: e.target.value })}>
          <option value="">{BrowseGroupTexts.none}</option>
          {groupChoices.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        {groupKeys.map((key, index) => (
          <span key={key.name} className="browse-group-key">
            {index > 0 && key.name}
            <label>
              <input type="checkbox" aria-label={BrowseGroupTexts.descending(key.name)} checked={key.descending} onChange={(e) => group({ kind: "direction", index, descending: e.target.checked })} />
              {"\u2193"}
            </label>
            <label>
              <input
                type="checkbox"
                aria-label={BrowseGroupTexts.caseSensitive(key.name)}
                checked={key.caseSensitive ?? true}
                onChange={(e) => group({ kind: "case", index, caseSensitive: e.target.checked })}
              />
              {BrowseGroupTexts.caseCaption}
            </label>
            {index > 0 && (
              <button type="button" aria-label={BrowseGroupTexts.remove(key.name)} onClick={() => group({ kind: "remove", index })}>
                {"\u00d7"}
              </button>
            )}
          </span>
        ))}
        {groupKeys.length > 0 && (
          <select aria-label={BrowseGroupTexts.then} value="" onChange={(e) => group({ kind: "add", name: e.target.value })}>
            <option value="">{BrowseGroupTexts.add}</option>
            {groupChoices
              .filter((name) => !groupKeys.some((k) => k.name === name))
              .map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
          </select>
        )}
        <button type="button" aria-pressed={showColumns} onClick={() => setShowColumns(!showColumns)}>
          {ColumnTexts.columns}
        </button>
        <button type="button" aria-pressed={showOptions} onClick={() => setShowOptions(!showOptions)}>
          {BrowseOptionTexts.options}
        </button>
        <button type="button" aria-pressed={formatting} onClick={() => setFormatting(!formatting)}>
          {BrowseFormatTexts.formats}
        </button>
        <button type="button" aria-pressed={exporting} aria-haspopup="menu" disabled={!!exportRun.busy} onClick={() => setExporting(!exporting)}>
          {BrowseExportTexts.export}
        </button>
        {detailingPanel && (
          <button type="button" aria-pressed={detailing} onClick={() => setDetailing(!detailing)}>
            {DetailingTexts.button}
          </button>
        )}
        {status && <span className="browse-status">{status}</span>}
      </div>
      {exporting && (
        <div className="browse-export" role="menu" aria-label={BrowseExportTexts.export}>
          {(["grid-html", "grid-excel", "details"] as const).map((kind) => (
            <button key={kind} type="button" role="menuitem" onClick={() => runExport(kind)}>
              {BrowseExportTexts.kinds[kind]}
            </button>
          ))}
        </div>
      )}
      {preparing && <TrackedProgress key={preparing.key} className="browse-prepare-progress" text={preparing.text} percent={preparing.percent} onCancel={preparing.cancel} />}
      {exportRun.busy && <TrackedProgress className="browse-export-progress" text={exportRun.busy} percent={exportRun.percent} onCancel={exportRun.cancel} />}
      {!exportRun.busy && exportRun.error && <div className="inspector-error browse-export-error">{exportRun.error}</div>}
      {showOptions && options && (
        <div className="browse-options" role="region" aria-label={BrowseOptionTexts.options}>
          {GridOptionNames.map((name) => (
            <label key={name}>
              <input type="checkbox" checked={options[name]} onChange={(e) => setOption(name, e.target.checked)} /> {BrowseOptionTexts[name]}
            </label>
          ))}
        </div>
      )}
      {showColumns && g?.access.columnSettings && (
        <ColumnsPanel
          access={g.access.columnSettings}
          onChanged={() => {
            const now = grid.current;
            if (now) void refreshColumns(now);
          }}
          onClose={() => setShowColumns(false)}
          revision={revision}
        />
      )}
      {formatting && g?.access.formats && (
        <BrowseFormats formats={g.access.formats} onApplied={() => grid.current && reload(grid.current)} onClose={() => setFormatting(false)} />
      )}
      {filtering && g?.access.filter && (
        <BrowseFilter
          access={g.access}
          source={g.source}
          onApplied={() => {
            const now = grid.current;
            if (!now) return;
            reload(now);
            void checkPrepared(now.access, BrowseFilterTexts.notPrepared);
          }}
          onClose={() => setFiltering(false)}
        />
      )}
      {notice && (
        <div className="inspector-error browse-invalid" role="status">
          {notice.error && <div className="browse-invalid-error">{notice.error}</div>}
          <div>{notice.text}</div>
          {/* Only rows shown unprepared can be mended here; a view without input has none. */}
          {g?.access.sort && notice.text !== "" && (
            <button type="button" onClick={clearSort}>
              {BrowsePrepareTexts.clearSort}
            </button>
          )}
          {g?.access.filter && notice.text !== "" && filterOn && (
            <button type="button" onClick={clearFilter}>
              {BrowsePrepareTexts.clearFilter}
            </button>
          )}
        </div>
      )}
      <div className={`table-browser browse-view ag-theme-quartz${options?.ShowDataTypeIcons ? " type-icons" : ""}`} ref={host} />
      {options?.ShowDataDetail && g && <BrowseDetail access={g.access} row={detailRow} options={options} revision={revision} />}
      {detailing && detailingPanel && (() => {
        const Panel = detailingPanel;
        return <Panel view={view} onError={onError} selection={detailRows} />;
      })()}
    </div>
  );
}
