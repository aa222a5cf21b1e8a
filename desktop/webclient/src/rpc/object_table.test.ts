// The page's table of exported objects: identifiers with the slot's generation as check,
// one export per object and interface with its reference count, stale identifiers refused,
// freed slots recycled in batches in the order they were freed.
import { describe, expect, it } from "vitest";

import { IQZProxyNode_InterfaceID as N } from "../generated/qz.proxy";
import "../generated/qz.proxy.rpc";
import { ClientObjectTable } from "./session";

const id = (index: number, check: number) => index | (check << 23) | 0x40000000;

describe("client object table", () => {
  it("exports an object once per interface and counts its references", () => {
    const t = new ClientObjectTable();
    const a = {};
    expect(t.export(a, N)).toBe(id(0, 1));
    expect(t.export(a, N)).toBe(id(0, 1));
    expect(t.export({}, N)).toBe(id(1, 1));
    expect(t.release(id(0, 1), 1)).toBe(1);
    expect(t.find(id(0, 1))?.target).toBe(a);
    expect(t.release(id(0, 1), 1)).toBe(0);
    expect(t.find(id(0, 1))).toBeUndefined();
    expect(() => t.findChecked(id(0, 1))).toThrow(`Invalid object identifier: ${id(0, 1)}`);
    expect(() => t.export({}, 123456)).toThrow("Unknown interface identifier: 123456");
  });

  it("recycles freed slots only after 256 of them, in the order they were freed", () => {
    const t = new ClientObjectTable();
    const objects = Array.from({ length: 300 }, () => ({}));
    const ids = objects.map((o) => t.export(o, N));
    expect(ids[299]).toBe(id(299, 1));
    // Free 256 slots, the last ones first.
    const freed = Array.from({ length: 256 }, (_, i) => 299 - i);
    for (const index of freed.slice(0, 255)) t.release(ids[index]!, 1);
    expect(t.export({}, N)).toBe(id(300, 1)); // 255 collected: still appended
    t.release(ids[freed[255]!]!, 1);
    expect(t.export({}, N)).toBe(id(299, 2));
    expect(t.export({}, N)).toBe(id(298, 2));
    // The old identifier of a reused slot is refused by its check.
    expect(t.find(ids[299]!)).toBeUndefined();
    expect(t.find(id(299, 2))).toBeDefined();
  });
});
