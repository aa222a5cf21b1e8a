import { describe, expect, it } from "vitest";

import { IQZInterfaceInfo_Proxy } from "../generated/qz.core.rpc";
import {
  IQZConnectionVendor_Proxy,
  IQZModelComponentEngineVendor_Proxy,
  IQZModelComponentVendorInfo_Proxy,
  IQZModelComponentVendorMetadata_Proxy,
} from "../generated/qz.model.rpc";
import { IQZModelNode_Proxy } from "../generated/qz.workflow.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import type { WizardVendor } from "../wizards/wizard";
import { ViewVendorRegistryClass } from "./view_vendors";
import { WizardRegistryTexts, WizardVendorRegistryClass } from "./wizard_vendors";

// Objects of the server as the look-ups read them, counting the reads.
interface Meta {
  derived: boolean;
  original: string;
}
function metadata(meta: Meta) {
  return { get_IsDerivedVendor: async () => meta.derived, get_OriginalVendorGuid: async () => meta.original };
}
// How a vendor object gives its component vendor information: it is one (a component vendor),
// an engine vendor hands on the information of the component vendor it serves, a connection
// vendor that of its node's component vendor; an object that is only an interface description
// has none (its own GUID is not a vendor's).
type Road = "vendor-info" | "engine" | "connection" | "interface-info";
function vendor(guid: string, meta?: Meta, road: Road = "vendor-info") {
  const reads = { guid: 0 };
  const info = {
    get_Guid: async () => {
      reads.guid++;
      return guid;
    },
  };
  const obj = {
    reads,
    $queryInterface: async (cls: unknown) => {
      // Every object of the server is an interface description of itself (the views' road).
      if (cls === IQZInterfaceInfo_Proxy) return info;
      if (cls === IQZModelComponentVendorInfo_Proxy && road === "vendor-info") return info;
      if (cls === IQZModelComponentEngineVendor_Proxy && road === "engine") return { get_ComponentVendorInfo: async () => info };
      if (cls === IQZConnectionVendor_Proxy && road === "connection") return { get_ModelComponentVendorInfo: async () => info };
      if (cls === IQZModelComponentVendorMetadata_Proxy && meta) return metadata(meta);
      return null;
    },
  };
  return obj as typeof obj & ObjectProxy;
}
function node(v: ReturnType<typeof vendor> | null, meta?: Meta) {
  const model = { get_Vendor: async () => v, get_VendorMetadata: async () => (meta ? metadata(meta) : null) };
  return { $queryInterface: async (cls: unknown) => (cls === IQZModelNode_Proxy ? model : null) } as unknown as ObjectProxy;
}
function type(guid: string, parent: unknown = null) {
  const reads = { guid: 0 };
  const obj = {
    reads,
    get_Guid: async () => {
      reads.guid++;
      return guid;
    },
    get_Parent: async () => parent,
  };
  return obj as typeof obj & IQZInterfaceInfo_Proxy;
}
const wizard = (caption: string): WizardVendor => ({ caption, steps: () => [] });

const Loop = "{AB3F0001-0000-4000-8000-000000000001}";
const Derived = "{AB3F0002-0000-4000-8000-000000000002}";
const Other = "{AB3F0003-0000-4000-8000-000000000003}";

describe("finding a node kind's wizard", () => {
  it.each([
    ["a registered GUID gives its wizard", vendor(Loop), "loop"],
    ["the GUID is compared without case and braces", vendor(Loop.slice(1, -1).toLowerCase()), "loop"],
    ["a derived vendor gives its original's wizard", vendor(Derived, { derived: true, original: Loop }), "loop"],
    ["a vendor that is not derived does not", vendor(Derived, { derived: false, original: Loop }), null],
    ["a derived vendor of an unregistered original has none", vendor(Derived, { derived: true, original: Other }), null],
    ["an unregistered vendor has none", vendor(Other), null],
    ["an engine vendor gives the wizard of the component vendor it serves", vendor(Loop, undefined, "engine"), "loop"],
    ["a connection vendor gives the wizard of its node's component vendor", vendor(Loop, undefined, "connection"), "loop"],
    ["a derived engine vendor gives its original's", vendor(Derived, { derived: true, original: Loop }, "engine"), "loop"],
    ["an object that is only an interface description has none", vendor(Loop, undefined, "interface-info"), null],
    ["a derived one of them still gives its original's", vendor(Other, { derived: true, original: Loop }, "interface-info"), "loop"],
  ] as const)("%s", async (_, v, expected) => {
    const registry = new WizardVendorRegistryClass();
    registry.register(Loop, wizard("loop"));
    expect((await registry.getWizardVendor(v))?.caption ?? null).toBe(expected);
  });

  it.each([
    ["a node of a registered kind", node(vendor(Loop)), "loop"],
    ["a node of a derived kind (the vendor's metadata)", node(vendor(Derived, { derived: true, original: Loop })), "loop"],
    ["a node that keeps an original vendor's GUID (its own metadata)", node(vendor(Derived), { derived: true, original: Loop }), "loop"],
    ["a node without vendor", node(null), null],
    ["a node of an unregistered kind", node(vendor(Other)), null],
    ["a node whose vendor is not a component vendor, keeping its original's GUID", node(vendor(Other, undefined, "interface-info"), { derived: true, original: Loop }), "loop"],
  ] as const)("%s", async (_, n, expected) => {
    const registry = new WizardVendorRegistryClass();
    registry.register(Loop, wizard("loop"));
    expect((await registry.getNodeWizardVendor(n))?.caption ?? null).toBe(expected);
  });

  it("walks a type description's parents to a registered GUID, or to the root", async () => {
    const registry = new WizardVendorRegistryClass();
    registry.register({ guid: Loop, ...wizard("loop") });
    const root = type(Other);
    const registered = type(Loop, root);
    const child = type(Derived, type("{AB3F0004-0000-4000-8000-000000000004}", registered));
    expect((await registry.getTypeWizardVendor(child))?.caption).toBe("loop");
    expect(root.reads.guid).toBe(0);
    expect(await registry.getTypeWizardVendor(type(Derived, type(Other)))).toBeNull();
  });

  it("caches each answer on the object asked, until a registration changes the registry", async () => {
    const registry = new WizardVendorRegistryClass();
    const v = vendor(Derived, { derived: true, original: Loop });
    expect(await registry.getWizardVendor(v)).toBeNull();
    expect(await registry.getWizardVendor(v)).toBeNull();
    expect(v.reads.guid).toBe(1);
    const off = registry.register(Loop, wizard("loop"));
    expect((await registry.getWizardVendor(v))?.caption).toBe("loop");
    expect((await registry.getWizardVendor(v))?.caption).toBe("loop");
    expect(v.reads.guid).toBe(2);
    // Another object is asked on its own.
    const w = vendor(Loop);
    await registry.getWizardVendor(w);
    expect(w.reads.guid).toBe(1);
    off();
    expect(await registry.getWizardVendor(v)).toBeNull();
    const t = type(Loop);
    await registry.getTypeWizardVendor(t);
    await registry.getTypeWizardVendor(t);
    expect(t.reads.guid).toBe(1);
  });

  it("asks again after a failed look-up", async () => {
    const registry = new WizardVendorRegistryClass();
    registry.register(Loop, wizard("loop"));
    let fail = true;
    const v = {
      $queryInterface: async () => ({
        get_Guid: async () => {
          if (fail) throw new Error("Server connection lost");
          return Loop;
        },
      }),
    } as unknown as ObjectProxy;
    await expect(registry.getWizardVendor(v)).rejects.toThrow("Server connection lost");
    fail = false;
    expect((await registry.getWizardVendor(v))?.caption).toBe("loop");
  });
});

describe("registering a wizard", () => {
  // A wizard class whose type information names its vendor GUID.
  class LoopWizard implements WizardVendor {
    static readonly guid = Loop;
    static made = 0;
    readonly caption = "loop class";
    constructor() {
      ++LoopWizard.made;
    }
    steps() {
      return [];
    }
  }
  const own = (guid: string) => ({ guid, ...wizard("own") });

  it.each([
    ["a wizard under the GUID given", (r: WizardVendorRegistryClass) => r.register(Loop, wizard("given")), Loop, "given"],
    ["a wizard under its own GUID", (r: WizardVendorRegistryClass) => r.register(own(Loop)), Loop, "own"],
    ["a wizard with a GUID of its own under the GUID given", (r: WizardVendorRegistryClass) => r.register(Derived, own(Loop)), Derived, "own"],
    ["a wizard class under its type information's GUID", (r: WizardVendorRegistryClass) => r.register(LoopWizard), Loop, "loop class"],
    ["a wizard class under the GUID given", (r: WizardVendorRegistryClass) => r.register(Other, LoopWizard), Other, "loop class"],
    ["a GUID of other case, without braces, with blanks", (r: WizardVendorRegistryClass) => r.register(own(` ${Loop.slice(1, -1).toLowerCase()} `)), Loop, "own"],
  ] as const)("stores %s", async (_, register, guid, caption) => {
    const registry = new WizardVendorRegistryClass();
    const off = register(registry);
    // Found by the GUID and by a vendor of that GUID; nothing under the others.
    expect(registry.find(guid)?.caption).toBe(caption);
    expect((await registry.getWizardVendor(vendor(guid)))?.caption).toBe(caption);
    for (const other of [Loop, Derived, Other].filter((g) => g !== guid)) expect(registry.find(other)).toBeNull();
    off();
    expect(registry.find(guid)).toBeNull();
  });

  it("makes one wizard of a class, which answers every look-up", async () => {
    const registry = new WizardVendorRegistryClass();
    const before = LoopWizard.made;
    registry.register(LoopWizard);
    expect(LoopWizard.made - before).toBe(1);
    const found = await registry.getWizardVendor(vendor(Derived, { derived: true, original: Loop }));
    expect(found).toBeInstanceOf(LoopWizard);
    expect(registry.find(Loop)).toBe(found);
    expect(LoopWizard.made - before).toBe(1);
  });

  it.each([
    ["a wizard without a GUID", (r: WizardVendorRegistryClass) => r.register(wizard("none") as never)],
    ["a wizard with an empty GUID", (r: WizardVendorRegistryClass) => r.register(own("  "))],
    ["an empty GUID given", (r: WizardVendorRegistryClass) => r.register("", own(Loop))],
    ["a class without type information", (r: WizardVendorRegistryClass) => r.register(class {
      steps() {
        return [];
      }
    } as never)],
  ])("refuses %s, registering nothing", (_, register) => {
    const registry = new WizardVendorRegistryClass();
    expect(() => register(registry)).toThrow(WizardRegistryTexts.noGuid);
    expect(registry.find(Loop)).toBeNull();
  });
});

describe("finding a view", () => {
  it("gives the view registered for the view vendor's GUID, or none", async () => {
    const registry = new ViewVendorRegistryClass();
    const view = { caption: "Browse", component: () => null };
    registry.register(Loop, view);
    expect(await registry.getViewVendor(vendor(Loop))).toBe(view);
    expect(await registry.getViewVendor(vendor(Other))).toBeNull();
  });
});
