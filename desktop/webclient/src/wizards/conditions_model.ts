// The row-filter conditions as the conditions step edits them: one row per condition of an
// IQZFilterColumnCollection (its join with the previous one, its column or the row number, the
// data type it is read in, the relation and the values the relation uses), the relations each
// data type allows, the texts of the values typed, and the text of a condition's value part.
import { DataType } from "../propedit/formats";
import { TypedVariant, VarType, type VariantValue, oleDateToDate } from "../rpc/variant";

// TQZFilterRelationType by ordinal, with the captions registered under "Relation Type".
export const RelationCaptions: readonly string[] = [
  "<",
  "<=",
  ">",
  ">=",
  "=",
  "<>",
  "null",
  "not null",
  "within the range",
  "out of the range",
  "listed",
  "not listed",
  "contains",
  "does not contain",
  "starting with",
  "not starting with",
  "ending with",
  "not ending with",
  "first",
  "not first",
  "last",
  "not last",
  "true",
  "false",
];
export const Relation = { Less: 0, Equal: 4, IsNull: 6, IsNotNull: 7, Between: 8, NotBetween: 9, In: 10, NotIn: 11, Like: 12, FirstPeriod: 18, NotLastPeriod: 21, IsTrue: 22, IsFalse: 23 } as const;
export const ConcatenationCaptions: readonly string[] = ["AND", "OR"];
export const PeriodTypeCaptions: readonly string[] = ["Day", "Week", "Month", "Quarter", "Year"];
export const DateSourceCaptions: readonly string[] = ["Current date", "From data set", "Absolute date"];
export const DateSource = { Current: 0, Data: 1, Custom: 2 } as const;
export const RowNumberCaption = "Row number";
export const DataTypeCaptions: readonly string[] = ["None", "Boolean", "Date and time", "Float", "Integer", "String", "Variant"];

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// The relations each data type allows (the check of Verify).
export function relationsFor(dataType: number): number[] {
  switch (dataType) {
    case DataType.Boolean:
      return [6, 7, 22, 23];
    case DataType.DateTime:
      return [...range(0, 11), ...range(18, 21)];
    case DataType.Float:
    case DataType.Integer:
      return range(0, 11);
    case DataType.String:
      return range(0, 17);
    case DataType.Variant:
      return range(0, 23);
    default:
      return [];
  }
}

// The data types a condition may read a column of that type in (equal; Float for an Integer
// column; Variant for any typed column; any type for a Variant column).
export function typesForColumn(columnType: number): number[] {
  if (columnType === DataType.None) return [];
  if (columnType === DataType.Variant) return range(1, 6);
  const types = [columnType];
  if (columnType === DataType.Integer) types.push(DataType.Float);
  types.push(DataType.Variant);
  return types;
}

// The types a row-number condition may take.
export const RowNumberTypes: readonly number[] = [DataType.Float, DataType.Integer, DataType.Variant];

export type Slots = "none" | "value" | "range" | "list" | "period";

export function slotsOf(relation: number): Slots {
  if (relation === 6 || relation === 7 || relation === 22 || relation === 23) return "none";
  if (relation === 8 || relation === 9) return "range";
  if (relation === 10 || relation === 11) return "list";
  if (relation >= 18 && relation <= 21) return "period";
  return "value";
}

// One condition as the step holds it; values as the texts typed.
export interface ConditionRow {
  readonly concatenation: number;
  readonly rowNumber: boolean;
  readonly column: string;
  readonly dataType: number;
  readonly relation: number;
  readonly caseSensitive: boolean;
  // The texts of the values; null is Null (a String condition's "" is the empty string).
  readonly value: string | null;
  readonly lower: string | null;
  readonly upper: string | null;
  // The list's values, one per line.
  readonly list: string;
  readonly periodType: number;
  readonly periodCount: number;
  readonly dateSource: number;
  // The base date of an absolute period: "yyyy-mm-dd" ("" for none).
  readonly baseDate: string;
  // The condition as it was read from the filter: its item and exact values (none for a row
  // added in the step).
  readonly origin?: ConditionOrigin;
}

// A condition's settings as the filter's item holds them.
export interface ConditionValues {
  readonly Name: string;
  readonly RowNumberer: number;
  readonly DataType: number;
  readonly RelationType: number;
  readonly ConcatenationType: number;
  readonly CaseSensitive: boolean;
  readonly CompareValue: VariantValue;
  readonly CompareValueLowerBound: VariantValue;
  readonly CompareValueUpperBound: VariantValue;
  readonly CompareValueList: readonly VariantValue[];
  readonly CompareValuePeriodType: number;
  readonly CompareValuePeriodCount: number;
  readonly CompareValuePeriodDateSourceType: number;
  readonly CompareValuePeriodBaseDate: number;
}

export interface ConditionOrigin {
  // The filter's item (a proxy, compared by identity).
  readonly item: object;
  readonly values: ConditionValues;
}

export const BlankCondition: ConditionRow = {
  concatenation: 0,
  rowNumber: false,
  column: "",
  dataType: DataType.None,
  relation: Relation.Equal,
  caseSensitive: false,
  value: "",
  lower: "",
  upper: "",
  list: "",
  periodType: 0,
  periodCount: 1,
  dateSource: DateSource.Current,
  baseDate: "",
};

// The text of a date as the step writes it ("yyyy-mm-dd", with the time when not midnight).
export function dateText(ole: number): string {
  const d = oleDateToDate(ole).toISOString();
  const day = d.slice(0, 10);
  const time = d.slice(11, 19);
  return time === "00:00:00" ? day : `${day} ${time}`;
}

function oleOf(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(text.trim());
  if (!m) return null;
  const year = Number(m[1]), month = Number(m[2]), day = Number(m[3]);
  const hour = Number(m[4] ?? 0), minute = Number(m[5] ?? 0), second = Number(m[6] ?? 0);
  // A day or a time that does not exist is no date (Date would roll 2024-02-31 over to 2 March);
  // setUTCFullYear keeps the years below 100 as typed (Date.UTC reads them as 19xx).
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null;
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  if (d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  d.setUTCHours(hour, minute, second, 0);
  return d.getTime() / 86400000 + 25569;
}

// A typed text as the variant the data type compares with: null is null, and so is "" but for
// a String condition, which compares with the text as typed; a text that is no value of the
// type stays a text (the server's check tells whether the relation takes it: "=" and "<>" take
// a value of any type).
export function parseValue(text: string | null, dataType: number): VariantValue {
  if (text === null) return null;
  if (dataType === DataType.String) return text;
  const t = text.trim();
  if (t === "") return null;
  const refuse = () => text;
  switch (dataType) {
    case DataType.Integer: {
      if (!/^[-+]?\d+$/.test(t)) return refuse();
      const n = BigInt(t);
      return n >= -2147483648n && n <= 2147483647n ? Number(n) : n;
    }
    case DataType.Float: {
      const n = Number(t.replace(",", "."));
      if (t === "" || !Number.isFinite(n)) return refuse();
      return n;
    }
    case DataType.DateTime: {
      const ole = oleOf(t);
      if (ole === null) return refuse();
      return new TypedVariant(VarType.Date, ole);
    }
    case DataType.Boolean: {
      const lower = t.toLowerCase();
      if (lower === "true") return true;
      if (lower === "false") return false;
      return refuse();
    }
    case DataType.Variant: {
      if (/^[-+]?\d+$/.test(t)) return parseValue(t, DataType.Integer);
      if (/^[-+]?\d*[.,]\d+$/.test(t)) return parseValue(t, DataType.Float);
      return text;
    }
    default:
      return text;
  }
}

// The text of a variant the server answers (null for Null and Empty).
export function valueText(v: VariantValue): string | null {
  if (v === undefined || v === null) return null;
  if (v instanceof TypedVariant) return v.varType === VarType.Date ? dateText(Number(v.value)) : String(v.value);
  if (v instanceof Date) return v.toISOString().slice(0, 10);
  return String(v);
}

// The list's values, one per line: for String every line (the empty string too) but a
// trailing empty one; for the other types the lines that are not blank.
export function listValues(list: string, dataType: number): VariantValue[] {
  if (dataType === DataType.String) {
    const lines = list.split("\n");
    if (lines.at(-1) === "") lines.pop();
    return lines;
  }
  return list
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => parseValue(l, dataType));
}

// The step's row of a condition's values (the values' texts; base date 0 is no date).
export function conditionRow(values: ConditionValues, item?: object): ConditionRow {
  return {
    concatenation: values.ConcatenationType,
    rowNumber: values.RowNumberer === RowNumbererRowNumber,
    column: values.Name,
    dataType: values.DataType,
    relation: values.RelationType,
    caseSensitive: values.CaseSensitive,
    value: valueText(values.CompareValue),
    lower: valueText(values.CompareValueLowerBound),
    upper: valueText(values.CompareValueUpperBound),
    list: values.CompareValueList.map((v) => valueText(v) ?? "").join("\n"),
    periodType: values.CompareValuePeriodType,
    periodCount: values.CompareValuePeriodCount,
    dateSource: values.CompareValuePeriodDateSourceType,
    baseDate: values.CompareValuePeriodBaseDate === 0 ? "" : dateText(values.CompareValuePeriodBaseDate),
    ...(item ? { origin: { item, values } } : {}),
  };
}

// TQZRowNumberer's rnRowNumber.
export const RowNumbererRowNumber = 1;

// Whether a value's text as the row holds it is the one its item holds (in the same data
// type): then the item's value is kept as it is. Null and "" are one for the types other than
// String.
export function sameValueText(row: string | null, held: string | null, dataType: number): boolean {
  return dataType === DataType.String ? row === held : (row ?? "").trim() === (held ?? "").trim();
}

// The variant a slot's text stands for: the value read (exact) where the text is the one read,
// in the data type it was read in (typed), else the text parsed.
export function slotValue(text: string | null, readText: string | null, exact: VariantValue, dataType: number, typed: boolean): VariantValue {
  return typed && sameValueText(text, readText, dataType) ? exact : parseValue(text, dataType);
}

const UnitWords: readonly (readonly [string, string, string])[] = [
  ["day", "days", "days"],
  ["week", "weeks", "weeks"],
  ["month", "months", "months"],
  ["quarter", "quarters", "quarters"],
  ["year", "years", "years"],
];

// The unit word by the count's grammatical number.
export function unitWord(periodType: number, count: number): string {
  if (count < 0) return "";
  const n = count >= 10 && count % 100 <= 20 ? count % 100 : count % 10;
  const words = UnitWords[periodType];
  if (!words) return "";
  if (n === 1) return words[0];
  if (n >= 2 && n <= 4) return words[1];
  return words[2];
}

// "%s %s %s from %s": the direction, the count (none for 1), the unit and the base date.
export function periodText(row: Pick<ConditionRow, "relation" | "periodType" | "periodCount" | "dateSource" | "baseDate">): string {
  const first = row.relation === 18 || row.relation === 19;
  const direction = first ? (row.periodCount === 1 && row.periodType === 3 ? "First" : "first") : "last";
  const count = row.periodCount === 1 ? "" : String(row.periodCount);
  const source = row.dateSource === DateSource.Current ? "current date" : row.dateSource === DateSource.Data ? "data set" : row.dateSource === DateSource.Custom ? shownDate(baseDateValue(row.baseDate)) : "";
  return `${direction} ${count} ${unitWord(row.periodType, row.periodCount)} from ${source}`;
}

// The base date a text stands for (0 for none or for a text that is no date).
function baseDateValue(text: string): number {
  return text.trim() === "" ? 0 : (oleOf(text) ?? 0);
}

const MaxListUnits = 50;

// The texts below are the server's display forms (GetCompareValueText) under the locale
// settings the page knows, the invariant ones: a float as its shortest text that reads back
// ("1E21", "1.5E-7" beyond 17 integer digits or below 1e-4), Booleans "True" and "False", a date
// "yyyy.mm.dd" with " hh:nn:ss" when it has a time. The table of cases both sides are tested on:
// nodes/transform/filter/testdata/compare_value_texts.tsv.

const two = (n: number) => String(n).padStart(2, "0");

// A date as the server's DateToStr writes it; with its time (DateTimeToStr) when withTime and
// the time is not midnight, the time alone when the date part is zero. The value is rounded to
// the millisecond first, as the server does (half away from zero): a time within half a
// millisecond of midnight is the next day's midnight, never 24:00:00.
function shownDate(ole: number, withTime = false): string {
  const total = Math.sign(ole) * Math.round(Math.abs(ole) * 86400000);
  const day = Math.trunc(total / 86400000);
  const ms = Math.abs(total) % 86400000;
  const d = new Date((day - 25569) * 86400000);
  const date = `${String(d.getUTCFullYear()).padStart(4, "0")}.${two(d.getUTCMonth() + 1)}.${two(d.getUTCDate())}`;
  const s = Math.floor(ms / 1000);
  const time = `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
  if (withTime && day === 0) return time;
  if (!withTime || ms === 0) return date;
  return `${date} ${time}`;
}

// A float as the server's FloatToStr writes it: the shortest digits that read back, plain while
// the integer digit count g has -5 < g <= 17, else "d.dddE[-]x".
export function floatText(n: number): string {
  if (Number.isNaN(n)) return "Nan";
  if (!Number.isFinite(n)) return n > 0 ? "+Inf" : "-Inf";
  if (n === 0) return "0";
  const [mantissa = "0", exponent = "0"] = Math.abs(n).toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const e = Number(exponent);
  const g = e + 1;
  const sign = n < 0 ? "-" : "";
  if (g > -5 && g <= 17) {
    if (g <= 0) return `${sign}0.${"0".repeat(-g)}${digits}`;
    if (digits.length <= g) return sign + digits + "0".repeat(g - digits.length);
    return `${sign}${digits.slice(0, g)}.${digits.slice(g)}`;
  }
  return `${sign}${digits.slice(0, 1)}${digits.length > 1 ? `.${digits.slice(1)}` : ""}E${e}`;
}

function isDate(v: VariantValue): v is TypedVariant {
  return v instanceof TypedVariant && v.varType === VarType.Date;
}

// A value as the server's VarToStr shows it (Null and Empty as nothing).
export function shownValue(v: VariantValue): string {
  if (v === undefined || v === null) return "";
  if (typeof v === "boolean") return v ? "True" : "False";
  if (typeof v === "number") return Number.isInteger(v) && Math.abs(v) <= 2147483647 ? String(v) : floatText(v);
  if (typeof v === "bigint") return String(v);
  if (typeof v === "string") return v;
  if (isDate(v)) return shownDate(Number(v.value), true);
  if (v instanceof TypedVariant) return typeof v.value === "bigint" ? String(v.value) : floatText(v.value);
  if (v instanceof Date) return shownDate(v.getTime() / 86400000 + 25569, true);
  return String(v);
}

// A list's value as the server writes it in a list's text: texts and dates quoted (quotes
// doubled), numbers and Booleans as shown, Null as NULL.
function shownListValue(v: VariantValue): string {
  if (v === undefined || v === null) return "NULL";
  if (typeof v === "string" || isDate(v) || v instanceof Date) return `'${shownValue(v).replace(/'/g, "''")}'`;
  return shownValue(v);
}

// The list's text cut to 49 UTF-16 units and "…" (48 where the 49th would split a surrogate
// pair) when longer than 50.
function cutList(text: string): string {
  if (text.length <= MaxListUnits) return text;
  let cut = 49;
  const high = text.charCodeAt(cut - 1);
  if (high >= 0xd800 && high <= 0xdbff) cut = 48;
  return `${text.slice(0, cut)}…`;
}

// The values a row stands for, by its relation's slots: those read where a text is unchanged
// (origin), else the texts parsed in the row's data type.
function rowValues(row: ConditionRow): { value: VariantValue; lower: VariantValue; upper: VariantValue; list: VariantValue[] } {
  const ref = row.origin?.values;
  const was = ref ? conditionRow(ref) : undefined;
  const typed = ref !== undefined && ref.DataType === row.dataType;
  return {
    value: slotValue(row.value, was?.value ?? null, ref?.CompareValue, row.dataType, typed),
    lower: slotValue(row.lower, was?.lower ?? null, ref?.CompareValueLowerBound, row.dataType, typed),
    upper: slotValue(row.upper, was?.upper ?? null, ref?.CompareValueUpperBound, row.dataType, typed),
    list: typed && was && row.list === was.list ? [...(ref?.CompareValueList ?? [])] : listValues(row.list, row.dataType),
  };
}

// The text of a condition's value part as the server's GetCompareValueText gives it for the
// values the row stands for: nothing for the null and Boolean tests, "a and b" for a range, the
// list's values joined by ", " and cut, the period's description, else the value.
export function compareValueText(row: ConditionRow): string {
  const slots = slotsOf(row.relation);
  if (slots === "none") return "";
  if (slots === "period") return periodText(row);
  const values = rowValues(row);
  switch (slots) {
    case "range":
      return `${shownValue(values.lower)} and ${shownValue(values.upper)}`;
    case "list":
      return cutList(values.list.map(shownListValue).join(", "));
    default:
      return shownValue(values.value);
  }
}
