// The workbench's commands: what the main menu and the toolbar offer, each with its caption,
// icon and key, and who carries it out. A command has at most one handler at a time: the part
// of the page that can carry it out registers one while it can (the workflow shown registers
// the edit and run commands while its tab is the active one), and the last registration wins
// until it is taken back. Without a handler a command is shown disabled.
//
// Other parts add their commands the same way: define the command (defineCommand) and place it
// in a menu and, when it has an icon, on the toolbar (placeCommand), then register its handler.
import type { IconName } from "@blueprintjs/icons";

import { Store } from "./store";

export type MenuId = "package" | "edit" | "run" | "view" | "help";

export interface CommandSpec {
  readonly id: string;
  // The caption in the menu; the toolbar shows it as the button's tooltip and accessible name.
  readonly caption: string;
  readonly icon?: IconName;
  // The key that carries it out, as the menu shows it ("Ctrl+Z").
  readonly shortcut?: string;
  // A toggle (its menu item shows a check, its button is shown pressed).
  readonly toggle?: boolean;
}

export interface CommandHandler {
  run(): void | Promise<unknown>;
  enabled?(): boolean;
  // For toggles: whether it is on.
  checked?(): boolean;
}

export interface Placement {
  readonly menu: MenuId;
  // Its place in the menu and on the toolbar: lower first; commands of one group (the tens)
  // stand together, a new group starts after a divider.
  readonly order: number;
  readonly toolbar?: boolean;
}

export const MainCommands = {
  newPackage: { id: "package.new", caption: "New package", icon: "document" },
  openPackage: { id: "package.open", caption: "Open…", icon: "folder-open" },
  savePackage: { id: "package.save", caption: "Save", icon: "floppy-disk" },
  savePackageAs: { id: "package.saveAs", caption: "Save as…", icon: "document-share" },
  closePackage: { id: "package.close", caption: "Close package", icon: "cross-circle" },
  undo: { id: "edit.undo", caption: "Undo", icon: "undo", shortcut: "Ctrl+Z" },
  redo: { id: "edit.redo", caption: "Redo", icon: "redo", shortcut: "Ctrl+Y" },
  copy: { id: "edit.copy", caption: "Copy", icon: "duplicate", shortcut: "Ctrl+C" },
  paste: { id: "edit.paste", caption: "Paste", icon: "clipboard", shortcut: "Ctrl+V" },
  deleteSelection: { id: "edit.delete", caption: "Delete", icon: "trash", shortcut: "Delete" },
  composeSupernode: { id: "edit.composeSupernode", caption: "Compose supernode", icon: "group-objects" },
  run: { id: "run.run", caption: "Run", icon: "play" },
  cancelRun: { id: "run.cancel", caption: "Cancel run", icon: "stop" },
  showOutput: { id: "run.showOutput", caption: "Show output", icon: "th" },
  about: { id: "help.about", caption: "About Tavrelo Vessa", icon: "info-sign" },
} as const satisfies Record<string, CommandSpec>;

export const MenuCaptions: Record<MenuId, string> = {
  package: "Package",
  edit: "Edit",
  run: "Run",
  view: "View",
  help: "Help",
};
export const MenuOrder: readonly MenuId[] = ["package", "edit", "run", "view", "help"];

interface Entry {
  spec: CommandSpec;
  placement?: Placement;
  handlers: CommandHandler[];
}

export interface PlacedCommand {
  readonly spec: CommandSpec;
  readonly placement: Placement;
}

export class CommandRegistry {
  private readonly entries = new Map<string, Entry>();
  // Told of every change: a definition, a placement, a registration or a change of a
  // handler's state (the handler's owner calls changed()).
  readonly version = new Store(0);

  changed(): void {
    this.version.update((v) => v + 1);
  }

  define(spec: CommandSpec, placement?: Placement): void {
    const entry = this.entries.get(spec.id);
    if (entry) {
      entry.spec = spec;
      if (placement) entry.placement = placement;
    } else this.entries.set(spec.id, { spec, ...(placement ? { placement } : {}), handlers: [] });
    this.changed();
  }

  spec(id: string): CommandSpec | undefined {
    return this.entries.get(id)?.spec;
  }

  // Registers the command's handler (the command is defined when it is not yet); answers the
  // registration's end.
  register(id: string, handler: CommandHandler): () => void {
    let entry = this.entries.get(id);
    if (!entry) {
      entry = { spec: { id, caption: id }, handlers: [] };
      this.entries.set(id, entry);
    }
    const handlers = entry.handlers;
    handlers.push(handler);
    this.changed();
    return () => {
      const i = handlers.lastIndexOf(handler);
      if (i < 0) return;
      handlers.splice(i, 1);
      this.changed();
    };
  }

  private handler(id: string): CommandHandler | undefined {
    const handlers = this.entries.get(id)?.handlers;
    return handlers && handlers.length > 0 ? handlers[handlers.length - 1] : undefined;
  }

  isEnabled(id: string): boolean {
    const h = this.handler(id);
    return !!h && (h.enabled ? h.enabled() : true);
  }

  isChecked(id: string): boolean {
    return !!this.handler(id)?.checked?.();
  }

  // Carries the command out when it is enabled; answers whether it did.
  execute(id: string): boolean {
    const h = this.handler(id);
    if (!h || (h.enabled && !h.enabled())) return false;
    void h.run();
    return true;
  }

  // The placed commands of a menu (or, for "toolbar", of the toolbar), in their order.
  placed(where: MenuId | "toolbar"): PlacedCommand[] {
    const list: PlacedCommand[] = [];
    for (const e of this.entries.values()) {
      const p = e.placement;
      if (!p) continue;
      if (where === "toolbar" ? p.toolbar && e.spec.icon : p.menu === where) list.push({ spec: e.spec, placement: p });
    }
    const rank = (c: PlacedCommand) => (where === "toolbar" ? MenuOrder.indexOf(c.placement.menu) * 100000 : 0) + c.placement.order;
    return list.sort((a, b) => rank(a) - rank(b));
  }
}

// Where a new group of commands starts (a divider before it): its order's tens differ from
// the command's before it, or its menu does (on the toolbar).
export function startsGroup(list: readonly PlacedCommand[], index: number): boolean {
  if (index === 0) return false;
  const a = list[index - 1]!.placement;
  const b = list[index]!.placement;
  return a.menu !== b.menu || Math.floor(a.order / 10) !== Math.floor(b.order / 10);
}

// The workbench's own commands in their menus and on the toolbar.
export function defineMainCommands(registry: CommandRegistry): void {
  const c = MainCommands;
  const place = (spec: CommandSpec, menu: MenuId, order: number, toolbar = false) => registry.define(spec, { menu, order, toolbar });
  place(c.newPackage, "package", 10, true);
  place(c.openPackage, "package", 11, true);
  place(c.savePackage, "package", 20, true);
  place(c.savePackageAs, "package", 21, true);
  place(c.closePackage, "package", 30);
  place(c.undo, "edit", 10, true);
  place(c.redo, "edit", 11, true);
  place(c.copy, "edit", 20);
  place(c.paste, "edit", 21);
  place(c.deleteSelection, "edit", 30, true);
  place(c.composeSupernode, "edit", 40);
  place(c.run, "run", 10, true);
  place(c.cancelRun, "run", 11, true);
  place(c.showOutput, "run", 20, true);
  place(c.about, "help", 10);
}

// The page's one registry.
export const commands = new CommandRegistry();
defineMainCommands(commands);
