import { describe, expect, it } from "vitest";

import { IQZInterfaceInfo_Proxy } from "../generated/qz.core.rpc";
import { IQZModelComponentVendorMetadata_Proxy } from "../generated/qz.model.rpc";
import { IQZModelNode_Proxy } from "../generated/qz.workflow.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import type { WizardVendor } from "../wizards/wizard";
import { ViewVendorRegistryClass } from "./view_vendors";
import { WizardVendorRegistryClass } from "./wizard_vendors";

// Objects of the server as the look-ups read them, counting the reads.
interface Meta {
  derived: boolean;
  original: string;
}
function metadata(meta: Meta) {
  return { get_IsDerivedVendor: async () => meta.derived, get_OriginalVendorGuid: async () => meta.original };
}
function vendor(guid: string, meta?: Meta) {
  const reads = { guid: 0 };
  const obj = {
    reads,
    $queryInterface: async (cls: unknown) => {
      if (cls === IQZInterfaceInfo_Proxy)
        return {
          get_Guid: async () => {
            reads.guid++;
            return guid;
          },
        };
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

describe("finding a view", () => {
  it("gives the view registered for the view vendor's GUID, or none", async () => {
    const registry = new ViewVendorRegistryClass();
    const view = { caption: "Browse", component: () => null };
    registry.register(Loop, view);
    expect(await registry.getViewVendor(vendor(Loop))).toBe(view);
    expect(await registry.getViewVendor(vendor(Other))).toBeNull();
  });
});
