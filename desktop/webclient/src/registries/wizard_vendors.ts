// The wizard vendor registry: for a node kind's vendor GUID, the wizard that edits the node's
// settings. Finding a node's wizard: the vendor's GUID (the Guid of its vendor information,
// IQZModelComponentVendorInfo) when it is registered; else, for a derived vendor (IQZModelComponentVendorMetadata.IsDerivedVendor),
// the wizard registered for its OriginalVendorGuid; else none (the node is edited by the
// generic component step). For a type description instead of a vendor, its parents are walked
// to the first registered GUID (none at the root). Each answer is cached on the object asked.
import type { IQZInterfaceInfo_Proxy } from "../generated/qz.core.rpc";
import {
  IQZConnectionVendor_Proxy,
  IQZModelComponentEngineVendor_Proxy,
  IQZModelComponentVendorInfo_Proxy,
  IQZModelComponentVendorMetadata_Proxy,
} from "../generated/qz.model.rpc";
import { IQZModelNode_Proxy } from "../generated/qz.workflow.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import type { WizardVendor } from "../wizards/wizard";
import { GuidRegistry } from "./guid_registry";

// How deep a type description's parents are walked at most.
const MaxTypeDepth = 64;

// The component vendor information of a vendor: its own (a component vendor answers it); an
// engine vendor's is the information of the component vendor it serves, a connection vendor's
// that of its connection node's component vendor.
async function vendorInfoOf(obj: ObjectProxy): Promise<IQZModelComponentVendorInfo_Proxy | null> {
  const own = await obj.$queryInterface(IQZModelComponentVendorInfo_Proxy);
  if (own) return own;
  const engine = await obj.$queryInterface(IQZModelComponentEngineVendor_Proxy);
  if (engine) return engine.get_ComponentVendorInfo();
  const connection = await obj.$queryInterface(IQZConnectionVendor_Proxy);
  return connection ? connection.get_ModelComponentVendorInfo() : null;
}

// The vendor's GUID ("" when it has no component vendor information).
async function guidOf(obj: ObjectProxy): Promise<string> {
  const info = await vendorInfoOf(obj);
  return info ? await info.get_Guid() : "";
}

// A wizard's type information: the vendor GUID it stands for (a wizard object's own `guid`,
// or a wizard class's static one).
export interface WizardTypeInfo {
  readonly guid: string;
}

// A wizard class: the registry makes the wizard from it.
export type WizardVendorClass = (new () => WizardVendor) & WizardTypeInfo;

export type WizardRegistration = WizardVendor | WizardVendorClass;

export const WizardRegistryTexts = {
  noGuid: "The wizard has no GUID to be registered under",
} as const;

function isWizardClass(w: WizardRegistration): w is WizardVendorClass {
  return typeof w === "function";
}

export class WizardVendorRegistryClass {
  private readonly registry = new GuidRegistry<WizardVendor>();

  // Registers the wizard (or one made from its class) under the GUID given, else under its
  // type information's GUID; the function returned takes it off again.
  register(guid: string, wizard: WizardRegistration): () => void;
  register(wizard: (WizardVendor & WizardTypeInfo) | WizardVendorClass): () => void;
  register(a: string | WizardRegistration, b?: WizardRegistration): () => void {
    const given = typeof a === "string" ? a : null;
    const registration = typeof a === "string" ? b : a;
    if (!registration) throw new Error(WizardRegistryTexts.noGuid);
    const info = (registration as Partial<WizardTypeInfo>).guid;
    const guid = given ?? (typeof info === "string" ? info.trim() : "");
    if (!guid) throw new Error(WizardRegistryTexts.noGuid);
    return this.registry.register(guid, isWizardClass(registration) ? new registration() : registration);
  }

  // The wizard registered under the GUID, or null.
  find(guid: string): WizardVendor | null {
    return this.registry.find(guid);
  }

  // The wizard of a vendor (its own GUID, else a derived vendor's original's), or null.
  getWizardVendor(vendor: ObjectProxy): Promise<WizardVendor | null> {
    return this.registry.cached(vendor, async () => {
      const own = this.registry.find(await guidOf(vendor));
      if (own) return own;
      return this.original(await vendor.$queryInterface(IQZModelComponentVendorMetadata_Proxy));
    });
  }

  // The wizard of a node: its vendor's; for a node that keeps an original vendor's GUID (its
  // vendor metadata), the original's.
  getNodeWizardVendor(node: ObjectProxy): Promise<WizardVendor | null> {
    return this.registry.cached(node, async () => {
      const model = await node.$queryInterface(IQZModelNode_Proxy);
      if (!model) return null;
      const vendor = await model.get_Vendor();
      const own = vendor ? await this.getWizardVendor(vendor) : null;
      if (own) return own;
      return this.original(await model.get_VendorMetadata());
    });
  }

  // The wizard of a type description: its own GUID's, else its nearest parent's with one.
  getTypeWizardVendor(info: IQZInterfaceInfo_Proxy): Promise<WizardVendor | null> {
    return this.registry.cached(info, async () => {
      let type: IQZInterfaceInfo_Proxy | null = info;
      for (let depth = 0; type && depth < MaxTypeDepth; ++depth) {
        const found = this.registry.find(await type.get_Guid());
        if (found) return found;
        type = await type.get_Parent();
      }
      return null;
    });
  }

  private async original(metadata: IQZModelComponentVendorMetadata_Proxy | null): Promise<WizardVendor | null> {
    if (!metadata || !(await metadata.get_IsDerivedVendor())) return null;
    return this.registry.find(await metadata.get_OriginalVendorGuid());
  }
}

// The page's one registry: node kinds' modules register their wizards here when they load.
export const WizardVendorRegistry = new WizardVendorRegistryClass();
