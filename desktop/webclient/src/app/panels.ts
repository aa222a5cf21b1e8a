// The workbench's tool panels: the docked (or floating) panels around the open documents,
// each shown or hidden from the View menu. The workbench brings the navigation tree and the
// inspector; other parts bring their own panel by registering it (registerPanel: the console
// does so); a registration under an id that exists replaces that panel's content.
//
// The inspector panel shows the inspection of the workflow in the active tab through the
// component set here (setInspectorView), so that the property inspector can be replaced
// without touching the workbench.
import type { IconName } from "@blueprintjs/icons";
import type { ComponentType } from "react";

import type { IQZEnumTypeInfoService_Proxy } from "../generated/qz.core.rpc";
import type { ChildEditor } from "../propinspector/source";
import { Store } from "./store";
import type { Inspection } from "./workflow_model";

export type DockSide = "left" | "right" | "bottom";

export interface PanelSpec {
  readonly id: string;
  readonly title: string;
  readonly icon: IconName;
  // Where it docks in the default layout, and its size there (pixels).
  readonly side: DockSide;
  readonly size: number;
  // Shown in the default layout.
  readonly visible: boolean;
  readonly component: ComponentType;
}

export const panelRegistry = new Store<readonly PanelSpec[]>([]);

export function registerPanel(spec: PanelSpec): void {
  panelRegistry.update((list) => {
    const i = list.findIndex((p) => p.id === spec.id);
    if (i < 0) return [...list, spec];
    const next = [...list];
    next[i] = spec;
    return next;
  });
}

export function findPanel(id: string): PanelSpec | undefined {
  return panelRegistry.get().find((p) => p.id === id);
}

// The panels of the workbench itself.
export const PanelIds = {
  navigation: "navigation",
  inspector: "inspector",
  console: "console",
} as const;

// What the inspector panel hands the component that shows an inspection.
export interface InspectorViewProps {
  readonly inspection: Inspection;
  // Makes a change of the inspected settings as the node's configuration.
  configure(change: () => Promise<void>): Promise<void>;
  // The editors of the groups (the objects the settings hold).
  readonly childEditor?: ChildEditor | null;
  // A value was taken (the node's state may have changed).
  onChanged(): void;
  readonly enums: IQZEnumTypeInfoService_Proxy | null;
}

export const inspectorView = new Store<ComponentType<InspectorViewProps> | null>(null);

export function setInspectorView(component: ComponentType<InspectorViewProps>): void {
  inspectorView.set(component);
}
