import { describe, expect, it } from "vitest";

import { TypedVariant, VarType } from "../rpc/variant";
import {
  arrowStep,
  DataType,
  editedValue,
  formOf,
  formatDateTimeText,
  formatEditorValue,
  parseDateTimeText,
  movedStep,
  parseEditorText,
  steppedValue,
} from "./formats";

// 2024-01-31 is day 45322 after 1899-12-30.
const Jan31 = 45322;
const at = (h: number, m: number, s: number, ms = 0) => (h * 3600000 + m * 60000 + s * 1000 + ms) / 86400000;

describe("the editors' texts", () => {
  it.each([
    ["integer", "12a", { error: '"12a" is not a valid integer value' }],
    ["integer", " -12 ", { value: -12n }],
    ["float", "1e-3", { value: 0.001 }],
    ["float", "1,5", { error: '"1,5" is not a valid floating point value' }],
    ["boolean", "True", { value: true }],
    ["boolean", "false", { value: false }],
    ["boolean", "yes", { error: '"yes" is not a valid Boolean value' }],
    ["char", "x", { value: "x" }],
    ["char", "", { value: "" }],
    ["char", "é", { value: "é" }],
    ["char", "xy", { error: '"xy" is not a single character' }],
    ["guid", "4e9a2c71-0b36-4d5f-8c27-a1d6e3f58b94", { value: "{4E9A2C71-0B36-4D5F-8C27-A1D6E3F58B94}" }],
    ["guid", "{4E9A2C71-0B36}", { error: '"{4E9A2C71-0B36}" is not a valid GUID' }],
    ["string", " as typed ", { value: " as typed " }],
  ] as const)("%s %j", (kind, text, expected) => {
    expect(parseEditorText(kind, text)).toEqual(expected);
  });

  it("takes an enumeration by its caption or its ordinal", () => {
    const options = ["Ascending", "Descending"];
    expect(parseEditorText("enum", "Descending", { options })).toEqual({ value: 1 });
    expect(parseEditorText("enum", "0", { options })).toEqual({ value: 0 });
    expect(parseEditorText("enum", "2", { options })).toEqual({ error: '"2" is not one of the values' });
  });

  it.each([
    ["datetime", "2024-01-31 10:30:00.250", Jan31 + at(10, 30, 0, 250)],
    ["datetime", "2024-01-31  10:30", Jan31 + at(10, 30, 0)],
    ["datetime", "2024-01-31", Jan31],
    ["datetime", "2024-01-31 10:30:00.2", Jan31 + at(10, 30, 0, 200)],
    ["datetime", "1899-12-29 06:00:00", -1.25],
    ["datetime", "1899-12-30 00:00:00", 0],
    ["date", "2024-02-29", Jan31 + 29],
    ["time", "23:59:59.999", at(23, 59, 59, 999)],
    ["datetime", "2023-02-29 00:00:00", null],
    ["datetime", "2024-13-01", null],
    ["datetime", "2024-01-31 24:00:00", null],
    ["datetime", "2024-01-31 10:60:00", null],
    ["datetime", "2024-01-31 10:30:00.2500", null],
    ["date", "2024-01-31 10:30:00", null],
    ["time", "2024-01-31", null],
    ["datetime", "31.01.2024", null],
  ] as const)("%s %j", (form, text, expected) => {
    const v = parseDateTimeText(form, text);
    if (expected === null) expect(v).toBeNull();
    else expect(Math.round(v! * 86400000)).toBe(Math.round(expected * 86400000));
  });

  it("shows a date and time to the millisecond, and reads back what it shows", () => {
    for (const text of ["2024-01-31 10:30:00.250", "1899-12-29 06:00:00", "0001-01-01 00:00:00", "9999-12-31 23:59:59.999", "2024-01-31 00:00:00.001"]) {
      const v = parseDateTimeText("datetime", text)!;
      expect(formatDateTimeText("datetime", v)).toBe(text);
    }
    expect(formatDateTimeText("date", Jan31 + at(10, 30, 0))).toBe("2024-01-31");
    expect(formatDateTimeText("time", Jan31 + at(10, 30, 0, 250))).toBe("10:30:00.250");
    // A value from the server a hair off its millisecond shows that millisecond.
    expect(formatDateTimeText("datetime", Jan31 + at(10, 30, 0, 250) + 1e-12)).toBe("2024-01-31 10:30:00.250");
    expect(parseEditorText("datetime", "2024-01-31 10:30:00.25x")).toEqual({ error: '"2024-01-31 10:30:00.25x" is not a valid date and time' });
    expect(parseEditorText("datetime", "10:61", { form: "time" })).toEqual({ error: '"10:61" is not a valid time' });
    expect(parseEditorText("datetime", "2024-01-32", { form: "date" })).toEqual({ error: '"2024-01-32" is not a valid date' });
  });

  it("leaves a date and time unwritten when the text names the millisecond shown", () => {
    const shown = Jan31 + at(10, 30, 0, 250) + 1e-12;
    expect(editedValue("datetime", "2024-01-31 10:30:00.250", shown)).toBeNull();
    expect(editedValue("datetime", "2024-01-31 10:30:00.251", shown)).not.toBeNull();
    expect(editedValue("boolean", "True", true)).toBeNull();
    expect(editedValue("boolean", "False", true)).toEqual({ value: false });
  });

  it.each([
    [DataType.Integer, "12", { value: 12 }],
    [DataType.Integer, "9007199254740993", { value: 9007199254740993n }],
    [DataType.Integer, "12a", { error: '"12a" is not a valid integer value' }],
    [DataType.Float, "2.5", { value: 2.5 }],
    [DataType.Boolean, "True", { value: true }],
    [DataType.DateTime, "1899-12-30 06:00:00", { value: new TypedVariant(VarType.Date, 0.25) }],
    [DataType.String, "", { value: "" }],
    [DataType.Integer, "", { value: null }],
  ] as const)("a variant of data type %d from %j", (dataType, text, expected) => {
    expect(parseEditorText("variant", text, { dataType })).toEqual(expected);
  });

  it("shows values as their kinds do", () => {
    expect(formatEditorValue("boolean", true)).toBe("True");
    expect(formatEditorValue("variant", new TypedVariant(VarType.Date, Jan31))).toBe("2024-01-31 00:00:00");
    expect(formatEditorValue("variant", null)).toBe("");
    expect(formatEditorValue("integer", 12n)).toBe("12");
  });

  it.each([
    ["boolean", "radio", "radio"],
    ["boolean", "slider", "check"],
    ["integer", "slider", "slider"],
    ["string", "password", "password"],
    ["enum", undefined, "combo"],
    ["datetime", "time", "time"],
  ] as const)("a %s asked as %s is edited as %s", (kind, wanted, form) => {
    expect(formOf(kind, wanted)).toBe(form);
  });
});

describe("a number field's arrows", () => {
  it.each([
    // An integer steps in whole numbers of any size, exactly.
    ["integer", "41", 1, { value: 42n }],
    ["integer", " -1 ", 1, { value: 0n }],
    ["integer", "9223372036854775806", 1, { value: 9223372036854775807n }],
    ["integer", "9007199254740993", -10, { value: 9007199254740983n }],
    // A float keeps the places it has, or the step's when it has fewer.
    ["float", "1.2345", 1, { value: 2.2345 }],
    ["float", "0.1", 0.1, { value: 0.2 }],
    ["float", "0.2", 0.1, { value: 0.3 }],
    ["float", "2", -0.1, { value: 1.9 }],
    ["float", "1.5e-7", 1, { value: 1.00000015 }],
    ["float", "-0.05", 10, { value: 9.95 }],
    // A text that is no number is refused with the field's own text, nothing stepped.
    ["integer", "12a", 1, { error: '"12a" is not a valid integer value' }],
    ["integer", "1.5", 1, { error: '"1.5" is not a valid integer value' }],
    ["float", "", 1, { error: '"" is not a valid floating point value' }],
  ] as const)("%s %j moved by %d", (kind, text, step, answer) => {
    expect(steppedValue(kind, text, step)).toEqual(answer);
  });

  it.each([
    ["integer", 1, {}, 1],
    ["integer", -1, { shift: true }, -10],
    // An integer has no minor step: Alt steps by one.
    ["integer", 1, { alt: true }, 1],
    ["float", 1, { alt: true }, 0.1],
    ["float", -1, { alt: true }, -0.1],
    ["float", 1, { shift: true }, 10],
  ] as const)("an arrow of %s towards %d with %j steps by %d", (kind, direction, keys, step) => {
    expect(arrowStep(kind, direction, keys)).toBe(step);
  });

  it.each([
    // The field's own arrows round to the minor step's places: the nearest step is meant.
    ["float", 1.2345, 2.2, 1],
    ["float", 1.2345, 1.3, 0.1],
    ["float", 1.2345, -8.8, -10],
    ["integer", 5, 15, 10],
    ["integer", 5, 4, -1],
    // Not moved (a value beyond the field's own precision).
    ["integer", 2 ** 60, 2 ** 60, null],
  ] as const)("a %s moved by the field from %d to %d took the step %s", (kind, from, to, step) => {
    expect(movedStep(kind, from, to)).toBe(step);
  });
});
