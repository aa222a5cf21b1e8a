import { describe, expect, it } from "vitest";

import { CommandRegistry, MainCommands, defineMainCommands, startsGroup } from "./commands";

describe("the command registry", () => {
  it("gives a command to its last handler, back to the one before when that registration ends", () => {
    const r = new CommandRegistry();
    r.define({ id: "edit.undo", caption: "Undo", icon: "undo" }, { menu: "edit", order: 10, toolbar: true });
    const ran: string[] = [];
    expect([r.isEnabled("edit.undo"), r.execute("edit.undo")]).toEqual([false, false]);
    const first = r.register("edit.undo", { run: () => void ran.push("first") });
    const second = r.register("edit.undo", { run: () => void ran.push("second"), enabled: () => false });
    // The current handler says no: nothing runs.
    expect([r.isEnabled("edit.undo"), r.execute("edit.undo")]).toEqual([false, false]);
    second();
    expect(r.execute("edit.undo")).toBe(true);
    first();
    expect(r.execute("edit.undo")).toBe(false);
    expect(ran).toEqual(["first"]);
    // Ending a registration twice changes nothing.
    second();
    expect(r.isEnabled("edit.undo")).toBe(false);
  });

  it("tells every change, and a toggle's state comes from its handler", () => {
    const r = new CommandRegistry();
    const seen: number[] = [];
    r.version.subscribe(() => seen.push(r.version.get()));
    let on = false;
    r.register("view.console", { run: () => void (on = !on), checked: () => on });
    r.execute("view.console");
    expect(r.isChecked("view.console")).toBe(true);
    r.changed();
    expect(seen).toEqual([1, 2]);
  });

  it("lists a menu's commands in their order and the toolbar's by menu, with dividers between groups", () => {
    const r = new CommandRegistry();
    defineMainCommands(r);
    const edit = r.placed("edit").map((c) => c.spec.id);
    expect(edit).toEqual([
      MainCommands.undo.id,
      MainCommands.redo.id,
      MainCommands.copy.id,
      MainCommands.paste.id,
      MainCommands.deleteSelection.id,
      MainCommands.composeSupernode.id,
    ]);
    const toolbar = r.placed("toolbar");
    const ids = toolbar.map((c) => c.spec.id);
    expect(ids.slice(0, 4)).toEqual([MainCommands.newPackage.id, MainCommands.openPackage.id, MainCommands.savePackage.id, MainCommands.savePackageAs.id]);
    // Every toolbar command has an icon; the about box is in the menu only.
    expect(toolbar.every((c) => !!c.spec.icon)).toBe(true);
    expect(ids).not.toContain(MainCommands.about.id);
    const groups = toolbar.map((_, i) => startsGroup(toolbar, i));
    // New/Open | Save/Save as | Undo/Redo | Delete | Run/Cancel | Show output
    expect(groups.filter(Boolean)).toHaveLength(5);
    expect(groups[0]).toBe(false);
    expect(groups[2]).toBe(true);
  });
});
