// What the workbench offers the documents it shows: views of their own beside them (docked
// below the document, movable and floatable like any panel), and the inspection the
// inspector panel shows while the document is the current one.
import type { IconName } from "@blueprintjs/icons";
import { type ReactNode, createContext } from "react";

import type { InspectorViewProps } from "./panels";
import { Store } from "./store";

export interface ViewSpec {
  // Unique among the open views; opening an id that is open shows it again with the new content.
  readonly id: string;
  readonly title: string;
  readonly icon?: IconName;
  readonly content: ReactNode;
  // The document the view belongs to: it opens beside it and closes with it.
  readonly owner?: string;
}

export interface ShellApi {
  openView(view: ViewSpec): void;
  closeView(id: string): void;
  // Opens the inner workflow of the supernode nodeId of a document's workflow on a canvas.
  openInnerWorkflow?(owner: string, nodeId: string): void;
  // A canvas's nodes changed (added, removed, renamed): the navigation reads them again.
  workflowChanged?(): void;
}

export const ShellContext = createContext<ShellApi | null>(null);

// The inspection of the current document (null: none), with the key that tells one
// inspection from the next (the inspected node).
export interface CurrentInspection extends InspectorViewProps {
  readonly key: string;
}
export const currentInspection = new Store<CurrentInspection | null>(null);
