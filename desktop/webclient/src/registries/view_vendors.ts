// The view vendor registry: for a view vendor's GUID, the view that shows a node's output.
// Finding a view: the one registered under the view vendor's GUID (its IQZInterfaceInfo), or
// none; the answer is cached on the view vendor asked.
import type { ComponentType } from "react";

import { IQZInterfaceInfo_Proxy } from "../generated/qz.core.rpc";
import type { ObjectProxy } from "../rpc/proxy";
import { GuidRegistry } from "./guid_registry";

// How an open view follows the output it shows: the server's change notices of the output
// (its data changed, it closed or opened: the node ran again, was configured, relinked), and
// the view taken over the output again (false: the output is a table that is not open, the
// view shows no rows); dispose ends the notices and gives back what the view holds.
export interface ViewFollow {
  onChange(listener: () => void): () => void;
  refresh(): Promise<boolean>;
  // The text of the last refresh's failure (null: it did not fail), which the view shows over
  // its rows when it opens.
  failure?(): string | null;
  dispose(): void;
}

export interface ViewVendor {
  readonly caption?: string;
  // The view of the object the view vendor's view stands for.
  // caption: the view's caption as its panel shows it (it names what the view saves).
  // follow: how the view follows the output it shows (none: it shows what it read).
  readonly component: ComponentType<{ view: ObjectProxy; onError(e: unknown): void; caption?: string; follow?: ViewFollow }>;
}

export class ViewVendorRegistryClass {
  private readonly registry = new GuidRegistry<ViewVendor>();

  register(guid: string, view: ViewVendor): () => void {
    return this.registry.register(guid, view);
  }

  find(guid: string): ViewVendor | null {
    return this.registry.find(guid);
  }

  getViewVendor(vendor: ObjectProxy): Promise<ViewVendor | null> {
    return this.registry.cached(vendor, async () => {
      const info = await vendor.$queryInterface(IQZInterfaceInfo_Proxy);
      return info ? this.registry.find(await info.get_Guid()) : null;
    });
  }
}

export const ViewVendorRegistry = new ViewVendorRegistryClass();
