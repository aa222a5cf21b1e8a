import { describe, expect, it } from "vitest";

import { DefaultNodeIcon, iconsRegistry, NavKinds } from "./icons_registry";
import { IQZLoopComponentVendor_GUID } from "../generated/qz.loop";
import { type TypeDescription, VendorRegistry, guidKey } from "./vendor_registry";

const A = "{0A000000-0000-4000-8000-000000000001}";
const B = "{0B000000-0000-4000-8000-000000000002}";
const ROOT = "{0F000000-0000-4000-8000-00000000000F}";

// A chain of types, counting the reads of each parent.
function chain(guids: string[], reads: Map<string, number>): TypeDescription {
  const make = (i: number): TypeDescription => ({
    guid: guids[i]!,
    parent: async () => {
      reads.set(guids[i]!, (reads.get(guids[i]!) ?? 0) + 1);
      return i + 1 < guids.length ? make(i + 1) : null;
    },
  });
  return make(0);
}

describe("the registries' look-up", () => {
  it("finds a vendor by its GUID, a derived one by its original's, and answers none for the rest", () => {
    const r = new VendorRegistry<string>();
    r.register(A, "a");
    expect(r.ofVendor({ guid: A.toLowerCase() })).toBe("a");
    expect(r.ofVendor({ guid: guidKey(A) })).toBe("a");
    expect(r.ofVendor({ guid: B, derived: true, originalGuid: A })).toBe("a");
    // Not derived: its original's entry does not count.
    expect(r.ofVendor({ guid: B, originalGuid: A })).toBeNull();
    expect(r.ofVendor({ guid: B })).toBeNull();
  });

  it("keeps each answer on the object asked, until an entry is added", () => {
    const r = new VendorRegistry<string>();
    const vendor = { guid: B };
    expect(r.ofVendor(vendor)).toBeNull();
    r.register(B, "b");
    expect(r.ofVendor(vendor)).toBe("b");
  });

  it("walks a type's parents to a registered GUID or to the root, once for each type", async () => {
    const r = new VendorRegistry<string>();
    r.register(ROOT, "root");
    const reads = new Map<string, number>();
    const t = chain([A, B, ROOT], reads);
    expect(await r.ofType(t)).toBe("root");
    expect(await r.ofType(t)).toBe("root");
    expect([reads.get(A), reads.get(B)]).toEqual([1, 1]);
    r.register(B, "b");
    expect(await r.ofType(t)).toBe("b");
    expect(await new VendorRegistry<string>().ofType(chain([A, B], new Map()))).toBeNull();
  });

  it("gives today's kinds their icons, kinds made from them theirs, and every navigation kind one", async () => {
    expect(iconsRegistry.ofVendor({ guid: IQZLoopComponentVendor_GUID })).toBe("repeat");
    expect(iconsRegistry.ofVendor({ guid: A, derived: true, originalGuid: IQZLoopComponentVendor_GUID })).toBe("repeat");
    expect(await iconsRegistry.ofNodeKind({ guid: A })).toBe(DefaultNodeIcon);
    expect(await iconsRegistry.ofNodeKind({ guid: A }, chain([A, IQZLoopComponentVendor_GUID], new Map()))).toBe("repeat");
    for (const kind of NavKinds) expect(iconsRegistry.navKind(kind)).toBeTruthy();
    expect(iconsRegistry.navKind("unknown")).toBe(iconsRegistry.navKind("default"));
  });

  it.each([
    // A node's own icon wins over its kind's (a user and a group are both of the default kind).
    [{ kind: "default", icon: "person" as const }, "person"],
    [{ kind: "default", icon: "people" as const }, "people"],
    [{ kind: "sharedfolders" }, "folder-shared"],
    [{ kind: "modelunit" }, "application"],
    // A kind the registry does not know has the default kind's icon.
    [{ kind: "unknown" }, "dot"],
  ])("shows the navigation node %j with the icon %s wherever it shows", (node, icon) => {
    expect(iconsRegistry.ofNavNode(node)).toBe(icon);
  });
});
