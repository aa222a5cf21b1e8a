// The texts of the property editors: how each value type is shown in a field and what a typed
// text stands for. A text that stands for no value gives the text of what is wrong with it
// (and nothing is written); the server's own checks come after, on the write.
//
// Dates and times are the server's TDateTime: days since 1899-12-30, the fraction the time of
// day (also before that day: -1.25 is 1899-12-29 06:00), written as "yyyy-mm-dd",
// "hh:nn:ss[.zzz]" and "yyyy-mm-dd hh:nn:ss[.zzz]" (milliseconds shown when not zero), and
// kept to the millisecond, so that 2024-01-31 10:30:00.250 goes to the server and back as it
// was typed.
import { TypedVariant, VarType, type VariantValue, dateToOleDate, oleDateToDate } from "../rpc/variant";

// What a property holds, as the editors know it.
export type ValueKind = "boolean" | "enum" | "integer" | "float" | "datetime" | "string" | "char" | "guid" | "variant" | "readonly";

// How a value is edited: Boolean as check, combo or radio; enumeration as combo or radio;
// numbers as field, combo, slider or trigger; text as field, combo, password or trigger; dates
// as date, time or date and time.
export type EditorForm = "check" | "combo" | "radio" | "field" | "slider" | "trigger" | "password" | "date" | "time" | "datetime";

// The forms each kind can be edited in, its usual form first.
export const EditorForms: Readonly<Record<ValueKind, readonly EditorForm[]>> = {
  boolean: ["check", "combo", "radio"],
  enum: ["combo", "radio"],
  integer: ["field", "combo", "slider", "trigger"],
  float: ["field", "combo", "slider", "trigger"],
  datetime: ["datetime", "date", "time"],
  string: ["field", "combo", "password", "trigger"],
  char: ["field"],
  guid: ["field"],
  variant: ["field"],
  readonly: ["field"],
};

// The form a kind is edited in unless told otherwise; a form the kind has not falls back to it.
export function formOf(kind: ValueKind, wanted?: EditorForm): EditorForm {
  const forms = EditorForms[kind];
  return wanted && forms.includes(wanted) ? wanted : forms[0]!;
}

// The server's data types of variant values (TQZDataType by ordinal).
export const DataType = { None: 0, Boolean: 1, DateTime: 2, Float: 3, Integer: 4, String: 5, Variant: 6 } as const;

export type EditorValue = boolean | number | bigint | string | VariantValue;

export const EditorTexts = {
  notAnInteger: (text: string) => `"${text}" is not a valid integer value`,
  notAFloat: (text: string) => `"${text}" is not a valid floating point value`,
  notABoolean: (text: string) => `"${text}" is not a valid Boolean value`,
  notAChar: (text: string) => `"${text}" is not a single character`,
  notADate: (text: string) => `"${text}" is not a valid date`,
  notATime: (text: string) => `"${text}" is not a valid time`,
  notADateTime: (text: string) => `"${text}" is not a valid date and time`,
  notAGuid: (text: string) => `"${text}" is not a valid GUID`,
  notAnOption: (text: string) => `"${text}" is not one of the values`,
  // The two captions of a Boolean shown as combo or radio.
  true: "True",
  false: "False",
  // A variant without a value.
  nullVariant: "(null)",
} as const;

export type Parsed = { value: EditorValue } | { error: string };

const MsPerDay = 86400000;

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

// The parts of a TDateTime, to the millisecond (UTC arithmetic: the server's dates have no zone).
export function dateTimeParts(ole: number): { year: number; month: number; day: number; hour: number; minute: number; second: number; ms: number } {
  const d = oleDateToDate(ole);
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    ms: d.getUTCMilliseconds(),
  };
}

// The TDateTime of the parts, or null when they name no day or time.
export function dateTimeOf(year: number, month: number, day: number, hour = 0, minute = 0, second = 0, ms = 0): number | null {
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 || ms > 999) return null;
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(hour, minute, second, ms);
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) return null;
  return dateToOleDate(d);
}

export function formatDate(ole: number): string {
  const p = dateTimeParts(ole);
  return `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`;
}

export function formatTime(ole: number): string {
  const p = dateTimeParts(ole);
  const base = `${pad(p.hour)}:${pad(p.minute)}:${pad(p.second)}`;
  return p.ms ? `${base}.${pad(p.ms, 3)}` : base;
}

export function formatDateTime(ole: number): string {
  return `${formatDate(ole)} ${formatTime(ole)}`;
}

const DatePattern = /^(\d{1,4})-(\d{1,2})-(\d{1,2})$/;
const TimePattern = /^(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?$/;

function parseTimeParts(text: string): [number, number, number, number] | null {
  const m = TimePattern.exec(text);
  if (!m) return null;
  const ms = m[4] ? Number(m[4].padEnd(3, "0")) : 0;
  return [Number(m[1]), Number(m[2]), Number(m[3] ?? 0), ms];
}

// The TDateTime a text stands for in a form (date, time, date and time); null for none.
export function parseDateTimeText(form: "date" | "time" | "datetime", text: string): number | null {
  const t = text.trim().replace(/\s+/g, " ");
  if (form === "time") {
    const time = parseTimeParts(t);
    return time ? dateTimeOf(1899, 12, 30, ...time) : null;
  }
  const [datePart, timePart, rest] = t.split(" ");
  if (rest !== undefined || (form === "date" && timePart !== undefined)) return null;
  const m = DatePattern.exec(datePart ?? "");
  if (!m) return null;
  const time = timePart === undefined ? [0, 0, 0, 0] : parseTimeParts(timePart);
  if (!time) return null;
  return dateTimeOf(Number(m[1]), Number(m[2]), Number(m[3]), time[0]!, time[1]!, time[2]!, time[3]!);
}

// A TDateTime as a form shows it.
export function formatDateTimeText(form: "date" | "time" | "datetime", ole: number): string {
  return form === "date" ? formatDate(ole) : form === "time" ? formatTime(ole) : formatDateTime(ole);
}

// Two TDateTimes that name the same millisecond.
export function sameDateTime(a: number, b: number): boolean {
  return Math.round(a * MsPerDay) === Math.round(b * MsPerDay);
}

const GuidPattern = /^\{?([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\}?$/i;

export function formatBoolean(value: boolean): string {
  return value ? EditorTexts.true : EditorTexts.false;
}

// The value a variant of the given data type holds as a text (null: no value).
export function formatVariant(value: VariantValue): string {
  if (value === null || value === undefined) return "";
  if (value instanceof TypedVariant) return value.varType === VarType.Date ? formatDateTime(Number(value.value)) : String(value.value);
  if (value instanceof Date) return formatDateTime(dateToOleDate(value));
  if (typeof value === "boolean") return formatBoolean(value);
  if (typeof value === "object") return "";
  return String(value);
}

// The variant a text stands for, of the data type the property names (an empty text: no value,
// but for texts).
export function parseVariant(dataType: number, text: string): Parsed {
  const t = text.trim();
  if (dataType !== DataType.String && dataType !== DataType.None && dataType !== DataType.Variant && t === "") return { value: null };
  switch (dataType) {
    case DataType.Boolean:
      return parseEditorText("boolean", text);
    case DataType.Integer: {
      const r = parseEditorText("integer", text);
      if ("error" in r) return r;
      const n = r.value as bigint;
      // A 32-bit integer travels as one; larger ones as 64-bit integers.
      return { value: n >= -2147483648n && n <= 2147483647n ? Number(n) : n };
    }
    case DataType.Float:
      return parseEditorText("float", text);
    case DataType.DateTime: {
      const v = parseDateTimeText("datetime", t);
      return v === null ? { error: EditorTexts.notADateTime(text) } : { value: new TypedVariant(VarType.Date, v) };
    }
    default:
      return { value: text };
  }
}

// The value an editor's text stands for, or the text of what is wrong with it. options: the
// captions of an enumeration (by ordinal); dataType: a variant's data type.
export function parseEditorText(
  kind: ValueKind,
  text: string,
  extra: { form?: EditorForm; options?: readonly string[]; dataType?: number } = {},
): Parsed {
  const t = text.trim();
  switch (kind) {
    case "integer":
      return /^[+-]?\d+$/.test(t) ? { value: BigInt(t) } : { error: EditorTexts.notAnInteger(text) };
    case "float": {
      const v = Number(t);
      return t !== "" && Number.isFinite(v) ? { value: v } : { error: EditorTexts.notAFloat(text) };
    }
    case "boolean": {
      const l = t.toLowerCase();
      if (l === "true" || l === EditorTexts.true.toLowerCase()) return { value: true };
      if (l === "false" || l === EditorTexts.false.toLowerCase()) return { value: false };
      return { error: EditorTexts.notABoolean(text) };
    }
    case "enum": {
      const i = (extra.options ?? []).indexOf(text);
      if (i >= 0) return { value: i };
      return /^\d+$/.test(t) && Number(t) < (extra.options?.length ?? 0) ? { value: Number(t) } : { error: EditorTexts.notAnOption(text) };
    }
    case "char":
      // One character, or none (the character of code 0).
      return [...text].length <= 1 ? { value: text } : { error: EditorTexts.notAChar(text) };
    case "datetime": {
      const form = extra.form === "date" || extra.form === "time" ? extra.form : "datetime";
      const v = parseDateTimeText(form, text);
      if (v !== null) return { value: v };
      const error = form === "date" ? EditorTexts.notADate : form === "time" ? EditorTexts.notATime : EditorTexts.notADateTime;
      return { error: error(text) };
    }
    case "guid": {
      const m = GuidPattern.exec(t);
      return m ? { value: `{${m[1]!.toUpperCase()}}` } : { error: EditorTexts.notAGuid(text) };
    }
    case "variant":
      return parseVariant(extra.dataType ?? DataType.String, text);
    default:
      return { value: text };
  }
}

// A value as its editor's field shows it.
export function formatEditorValue(kind: ValueKind, value: EditorValue | null, form?: EditorForm): string {
  if (value === null || value === undefined) return "";
  switch (kind) {
    case "boolean":
      return formatBoolean(Boolean(value));
    case "datetime":
      return formatDateTimeText(form === "date" || form === "time" ? form : "datetime", Number(value));
    case "variant":
      return formatVariant(value);
    default:
      return typeof value === "object" ? "" : String(value);
  }
}

function sameValue(kind: ValueKind, a: EditorValue, b: EditorValue): boolean {
  switch (kind) {
    case "integer":
      return typeof b !== "boolean" && typeof b !== "string" && typeof b !== "object" && typeof b !== "undefined" && BigInt(a as bigint) === BigInt(b);
    case "float":
      return Number(a) === Number(b);
    case "datetime":
      return sameDateTime(Number(a), Number(b));
    case "variant":
      return formatVariant(a) === formatVariant(b) && typeof a === typeof b;
    default:
      return a === b;
  }
}

// What leaving an edited field writes: the value its text stands for when it differs from the
// value the field shows (null: unchanged, nothing is written), or the text of what is wrong
// with the text.
export function editedValue(
  kind: ValueKind,
  text: string,
  shown: EditorValue | null,
  extra: { form?: EditorForm; options?: readonly string[]; dataType?: number } = {},
): Parsed | null {
  const r = parseEditorText(kind, text, extra);
  if ("error" in r || shown === null) return r;
  return sameValue(kind, r.value, shown) ? null : r;
}

// The steps of a number field's arrows (buttons and keys): the step, with Shift the major
// step, with Alt the minor one (a float's only: an integer has none).
export const NumberSteps = {
  integer: { step: 1, minor: null, major: 10 },
  float: { step: 1, minor: 0.1, major: 10 },
} as const;

// The step of an arrow pressed with the given keys, upwards (1) or downwards (-1).
export function arrowStep(kind: "integer" | "float", direction: 1 | -1, keys: { shift?: boolean; alt?: boolean } = {}): number {
  const steps = NumberSteps[kind];
  const size = keys.shift ? steps.major : keys.alt && steps.minor !== null ? steps.minor : steps.step;
  return direction * size;
}

// The step that moved a number field's value from `from` to `to` as the field's own arrows
// count it (they round to the minor step's places): the nearest of its steps, null when it did
// not move.
export function movedStep(kind: "integer" | "float", from: number, to: number): number | null {
  const moved = to - from;
  if (!Number.isFinite(moved) || moved === 0) return null;
  const steps = NumberSteps[kind];
  const sizes = [steps.step, steps.major, ...(steps.minor === null ? [] : [steps.minor])];
  let best = sizes[0]!;
  for (const s of sizes) if (Math.abs(Math.abs(moved) - s) < Math.abs(Math.abs(moved) - best)) best = s;
  return Math.sign(moved) * best;
}

function decimals(text: string): number {
  const m = /\.(\d+)/.exec(text);
  const e = /e([+-]?\d+)$/i.exec(text);
  return Math.max(0, (m ? m[1]!.length : 0) - (e ? Number(e[1]) : 0));
}

// The value of a number field's text moved by one step, exactly: an integer in whole numbers
// of any size, a float to the places of the text or of the step, whichever has more (1.2345
// up by 1 is 2.2345, 0.1 up by 0.2 is 0.3), or the text of what is wrong with the text.
export function steppedValue(kind: "integer" | "float", text: string, step: number): Parsed {
  const r = parseEditorText(kind, text);
  if ("error" in r) return r;
  if (kind === "integer") return { value: (r.value as bigint) + BigInt(Math.trunc(step)) };
  const places = Math.min(15, Math.max(decimals(String(r.value)), decimals(String(step))));
  return { value: Number(((r.value as number) + step).toFixed(places)) };
}
