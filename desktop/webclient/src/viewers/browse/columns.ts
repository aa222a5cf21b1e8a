// The view's columns as the user sets them: which are in the grid and in the detail panel,
// which are locked (pinned at the grid's left), their widths and their order. Each change is
// written to the view's column items, which the view keeps through its runs and saves with
// itself; the viewer reads them back, so that the grid always shows what the view holds.
import { type BrowseCell, type BrowseGridOptions, mergeCell, shownText } from "./browse";
import type { TQZBrowseViewValueAttribute } from "../../generated/qz.views";

// One view column's settings, in the view's order.
export interface ColumnSettings {
  readonly name: string;
  readonly caption: string;
  // The input column the item shows (-1: none).
  readonly source: number;
  readonly type: number;
  readonly inGrid: boolean;
  readonly inDetail: boolean;
  readonly locked: boolean;
  // 0: never set (the grid's default).
  readonly width: number;
}

export type ColumnChange = Partial<Pick<ColumnSettings, "inGrid" | "inDetail" | "locked" | "width">>;

export const ColumnTexts = {
  columns: "Columns",
  name: "Column",
  inGrid: "В таблице",
  inDetail: "В деталях",
  locked: "Закреплено",
  width: "Ширина",
  up: "Move up",
  down: "Move down",
  close: "Close",
  // A setting's control of one column.
  setting: (caption: string, name: string) => `${caption}: ${name}`,
  moveOf: (caption: string, name: string) => `${caption} ${name}`,
  notAColumn: (name: string) => `The view has no column "${name}"`,
  notAWidth: (text: string) => `"${text}" is not a width in pixels from 0 to 10000`,
} as const;

export const MaxColumnWidth = 10000;

// The view's column items, as far as the settings go.
export interface ColumnItemLike {
  get_Name(): Promise<string>;
  get_DisplayName(): Promise<string>;
  get_SourceColumnIndex(): Promise<number>;
  get_DataType(): Promise<number>;
  get_InGrid(): Promise<boolean>;
  get_InDetail(): Promise<boolean>;
  get_Locked(): Promise<boolean>;
  get_Width(): Promise<number>;
  set_InGrid(value: boolean): Promise<void>;
  set_InDetail(value: boolean): Promise<void>;
  set_Locked(value: boolean): Promise<void>;
  set_Width(value: number): Promise<void>;
}

export interface ColumnListLike {
  get_Count(): Promise<number>;
  getItem(index: number): Promise<ColumnItemLike | null>;
  Move(curIndex: number, newIndex: number): Promise<void>;
}

export async function readColumnSettings(list: ColumnListLike | null): Promise<ColumnSettings[]> {
  const count = list ? await list.get_Count() : 0;
  const out: ColumnSettings[] = [];
  for (let i = 0; i < count; ++i) {
    const item = await list!.getItem(i);
    if (!item) continue;
    out.push({
      name: await item.get_Name(),
      caption: await item.get_DisplayName(),
      source: await item.get_SourceColumnIndex(),
      type: await item.get_DataType(),
      inGrid: await item.get_InGrid(),
      inDetail: await item.get_InDetail(),
      locked: await item.get_Locked(),
      width: await item.get_Width(),
    });
  }
  return out;
}

// The item of the name changed; a name the view does not hold any more is refused.
export async function writeColumn(list: ColumnListLike | null, name: string, change: ColumnChange): Promise<void> {
  const count = list ? await list.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await list!.getItem(i);
    if (!item || (await item.get_Name()) !== name) continue;
    if (change.inGrid !== undefined) await item.set_InGrid(change.inGrid);
    if (change.inDetail !== undefined) await item.set_InDetail(change.inDetail);
    if (change.locked !== undefined) await item.set_Locked(change.locked);
    if (change.width !== undefined) await item.set_Width(Math.max(0, Math.min(MaxColumnWidth, Math.round(change.width))));
    return;
  }
  throw new Error(ColumnTexts.notAColumn(name));
}

// The width typed in the panel: whole pixels, 0 for the grid's default; null for another text.
export function parseWidth(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n <= MaxColumnWidth ? n : null;
}

// The moves (from, to) of the view's items that put the shown columns in the order shown, each
// hidden column staying at its place: the shown columns fill the places the shown ones held.
// A name of shown that the view does not hold is left out.
export function moveSteps(order: readonly string[], shown: readonly string[]): [number, number][] {
  const held = new Set(order);
  const wanted = [...new Set(shown)].filter((n) => held.has(n));
  const wantedSet = new Set(wanted);
  const desired = [...order];
  let k = 0;
  order.forEach((name, i) => {
    if (wantedSet.has(name)) desired[i] = wanted[k++]!;
  });
  const work = [...order];
  const steps: [number, number][] = [];
  for (let i = 0; i < desired.length; ++i) {
    const at = work.indexOf(desired[i]!, i);
    if (at === i || at < 0) continue;
    steps.push([at, i]);
    work.splice(i, 0, ...work.splice(at, 1));
  }
  return steps;
}

// The order after the moves, as the view's Move makes it.
export function moved<T>(order: readonly T[], steps: readonly (readonly [number, number])[]): T[] {
  const work = [...order];
  for (const [from, to] of steps) work.splice(to, 0, ...work.splice(from, 1));
  return work;
}

export const DetailTexts = {
  detail: "Details",
  nothing: "Click a row to see its fields",
  label: (caption: string, name: string, options: Pick<BrowseGridOptions, "ShowDisplayNameInDetail" | "ShowNameInDetail">) => {
    const display = caption !== "" ? caption : name;
    if (options.ShowDisplayNameInDetail && options.ShowNameInDetail) return display === name ? name : `${display} (${name})`;
    if (options.ShowDisplayNameInDetail) return display;
    if (options.ShowNameInDetail) return name;
    return "";
  },
} as const;

// TQZDataType.dtBoolean.
const BooleanType = 1;

// The fields of the detail panel: the columns in the details (in the view's order) that show an
// input column, each labelled by its caption and/or name as the options ask, with its cell's
// text as the grid shows it.
export function detailColumns(columns: readonly ColumnSettings[]): ColumnSettings[] {
  return columns.filter((c) => c.inDetail && c.source >= 0);
}

export function detailFields(
  columns: readonly ColumnSettings[],
  cells: readonly (readonly TQZBrowseViewValueAttribute[])[],
  options: BrowseGridOptions,
): { name: string; label: string; text: string; isNull: boolean }[] {
  return columns.map((c, i) => {
    const cell: BrowseCell = mergeCell([], cells[i] ?? []);
    const text = shownText(cell, options);
    return { name: c.name, label: DetailTexts.label(c.caption, c.name, options), text: c.type === BooleanType && !cell.isNull ? text.toLowerCase() : text, isNull: cell.isNull };
  });
}

// What the columns panel reads and writes of a view.
export interface ColumnSettingsAccess {
  read(): Promise<ColumnSettings[]>;
  write(name: string, change: ColumnChange): Promise<void>;
  move(from: number, to: number): Promise<void>;
}

// The access over the view's column collection (asked for afresh by each call).
export function columnSettingsAccess(list: () => Promise<ColumnListLike | null>): ColumnSettingsAccess {
  return {
    read: async () => readColumnSettings(await list()),
    write: async (name, change) => writeColumn(await list(), name, change),
    move: async (from, to) => {
      await (await list())?.Move(from, to);
    },
  };
}

// The items moved so that the shown columns stand in the order given (the others in their
// places); the order of the view's items read again.
export async function moveShown(access: ColumnSettingsAccess, shown: readonly string[]): Promise<void> {
  const order = (await access.read()).map((c) => c.name);
  for (const [from, to] of moveSteps(order, shown)) await access.move(from, to);
}
