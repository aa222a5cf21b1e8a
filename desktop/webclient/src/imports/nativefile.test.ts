import { describe, expect, it } from "vitest";

import { EQZException, ExceptionType } from "../rpc/exceptions";
import { caption, ChecksumCaptions, CompressionCaptions, errorMessages, previewRows, SystemCaptions } from "./nativefile";

describe("the native file import's editor", () => {
  it("cuts the preview's values into rows of ColumnCount", () => {
    const preview = { Data: ["a", 1, null, "b", 2, "x"], ColumnCount: 3, TotalRowCount: 10n, HeaderInfo: { Version: 3, System: 2, Compression: 2, Checksum: 2 } };
    expect(previewRows(preview)).toEqual([
      ["a", 1, null],
      ["b", 2, "x"],
    ]);
    expect(previewRows({ ...preview, ColumnCount: 0 })).toEqual([]);
  });

  it("shows the header's values with their captions", () => {
    expect(caption(CompressionCaptions, 2)).toBe("LZ4");
    expect(caption(SystemCaptions, 2)).toBe("64-bit system");
    expect(caption(ChecksumCaptions, 2)).toBe("Compressed and uncompressed data");
    expect(caption(SystemCaptions, 9)).toBe("9");
  });

  it.each([
    ["a warning with its inner error", () => {
      const outer = new EQZException("Not Tavrelo file", undefined, new EQZException("Invalid version"));
      outer.exceptionType = ExceptionType.Warning;
      return outer;
    }, ["Not Tavrelo file", "Invalid version"]],
    ["an error without inner errors", () => new EQZException("Checksum error"), ["Checksum error"]],
    ["three levels", () => new EQZException("a", undefined, new EQZException("b", undefined, new EQZException("c"))), ["a", "b", "c"]],
    ["not an error", () => "text", ["text"]],
  ])("shows %s line by line", (_name, make, lines) => {
    expect(errorMessages(make())).toEqual(lines);
  });
});
