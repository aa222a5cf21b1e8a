// Variants as they cross the wire. Plain script values stand for the common variant types:
//   undefined  empty (0)            null     null (1)
//   number     32-bit integer (3) when it is an integer in the 32-bit range, else double (5)
//   boolean    boolean (11)         string   string (8, sent as UTF-16)
//   bigint     64-bit integer (20)  Date     date (7), written only
//   an object  interface (13): the session turns it into a reference and back
// Every other type (16-bit and 8-bit integers, single, currency, dates, error codes, the
// unsigned kinds) travels as a TypedVariant, which keeps its type both ways; a date reads as
// a TypedVariant holding the OLE date itself, so it goes back with the same bits.
import { EQZException } from "./exceptions";

export const VarType = {
  Empty: 0,
  Null: 1,
  SmallInt: 2,
  Integer: 3,
  Single: 4,
  Double: 5,
  Currency: 6,
  Date: 7,
  OleStr: 8,
  Error: 10,
  Boolean: 11,
  Unknown: 13,
  ShortInt: 16,
  Byte: 17,
  Word: 18,
  LongWord: 19,
  Int64: 20,
  UInt64: 21,
} as const;

// A variant of a type without its own script form. value: the number (currency as its
// decimal value), or a bigint for the 64-bit unsigned type.
export class TypedVariant {
  constructor(
    readonly varType: number,
    readonly value: number | bigint,
  ) {}
}

// Anything a variant slot carries; object stands for an interface.
export type VariantValue = undefined | null | number | boolean | string | bigint | Date | TypedVariant | object;

// OLE automation dates: days since 1899-12-30; the fraction is the time of day, also for
// days before 1899-12-30 (-1.25 is 1899-12-29 06:00). Dates are taken as UTC.
const MsPerDay = 86400000;
const OleEpochDays = 25569; // 1970-01-01

export function oleDateToDate(ole: number): Date {
  const day = Math.trunc(ole);
  const time = Math.abs(ole - day);
  return new Date(Math.round((day - OleEpochDays + time) * MsPerDay));
}

export function dateToOleDate(date: Date): number {
  const t = date.getTime() / MsPerDay + OleEpochDays;
  if (t >= 0) return t;
  const day = Math.floor(t);
  return day === t ? t : day - (t - day);
}

export function unsupportedArgumentType(sender: string): EQZException {
  return new EQZException("Unsupported argument type", sender);
}
