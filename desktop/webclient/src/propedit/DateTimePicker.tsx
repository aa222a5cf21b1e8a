// The pickers of a date, a time or both (the property editor's popover), loaded with their
// package when one is first opened.
import { DatePicker, TimePicker, TimePrecision } from "@blueprintjs/datetime";

import { type EditorForm, dateTimeOf, dateTimeParts } from "./formats";

// A TDateTime as the pickers' local Date and back (the server's dates have no zone: the
// wall-clock parts are kept).
function localDate(ole: number): Date {
  const p = dateTimeParts(ole);
  const d = new Date(2000, 0, 1);
  d.setFullYear(p.year, p.month - 1, p.day);
  d.setHours(p.hour, p.minute, p.second, p.ms);
  return d;
}
function oleOfLocal(d: Date, form: EditorForm): number | null {
  if (form === "time") return dateTimeOf(1899, 12, 30, d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
  if (form === "date") return dateTimeOf(d.getFullYear(), d.getMonth() + 1, d.getDate());
  return dateTimeOf(d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds());
}

// The date-fns locale is not fetched: the pickers use their built-in English one.
const noLocaleLoader = async () => undefined;

export default function DateTimePicker({ form, value, commit }: { form: EditorForm; value: number | null; commit(v: number): void }) {
  const shown = value === null ? new Date() : localDate(value);
  const take = (d: Date | null) => {
    if (!d) return;
    const v = oleOfLocal(d, form);
    if (v !== null) commit(v);
  };
  if (form === "time") return <TimePicker value={shown} precision={TimePrecision.MILLISECOND} onChange={take} />;
  return (
    <DatePicker
      value={shown}
      onChange={(d, isUserChange) => isUserChange && take(d)}
      timePrecision={form === "datetime" ? TimePrecision.MILLISECOND : undefined}
      dateFnsLocaleLoader={noLocaleLoader}
      minDate={new Date(1, 0, 1)}
      maxDate={new Date(9999, 11, 31)}
      highlightCurrentDay
    />
  );
}
