import { describe, expect, it } from "vitest";

import { stringCacheBytes } from "./nativefile";

describe("the string cache's memory the export's editor shows", () => {
  it.each([
    [131072, 2, 131072 * 16],
    [131072, 3, 3 * 65536 * 16], // 43,690 a column, raised to 65,536
    [131072, 1, 131072 * 16],
    [1, 2, 2 * 16], // a share of at least 1
    [0, 2, 0],
    [131072, 0, 0],
    [2097152, 5, 5 * 524288 * 16],
  ])("%d entries over %d string columns take %d bytes", (size, columns, bytes) => {
    expect(stringCacheBytes(size, columns)).toBe(bytes);
  });
});
