import { describe, expect, it } from "vitest";

import { IQZExtensionsEx_Proxy } from "../generated/qz.data.rpc";
import { IQZDisplayFormatExtension_GUID, IQZEditableDisplayFormatExtensionVendor_GUID, IQZEditableDisplayFormatExtension_GUID } from "../generated/qz.display_format";
import { IQZDisplayFormatExtension_Proxy, IQZEditableDisplayFormatExtension_Proxy } from "../generated/qz.display_format.rpc";
import { DisplayFormatTexts, type ExtendedItem, readDisplayFormat, writeDisplayFormat } from "./display_format";

// A column definition's extension list as the server answers it: its display-format extension
// (none until one is added), whether the list takes added extensions, and the calls made.
function fakeDefinition(format: string | null, extensible = true) {
  const log: string[] = [];
  let current = format;
  const extension = {
    $queryInterface: async (cls: unknown) => (cls === IQZDisplayFormatExtension_Proxy || cls === IQZEditableDisplayFormatExtension_Proxy ? extension : null),
    get_DisplayFormat: async () => current ?? "",
    set_DisplayFormat: async (v: string) => {
      log.push(`set ${JSON.stringify(v)}`);
      current = v;
    },
  };
  const list = {
    FindExtension: async (iid: string) => {
      if (iid !== IQZDisplayFormatExtension_GUID && iid !== IQZEditableDisplayFormatExtension_GUID) throw new Error(`asked for ${iid}`);
      return current === null ? { Extension: null, Result: false } : { Extension: extension, Result: true };
    },
    $queryInterface: async (cls: unknown) => (cls === IQZExtensionsEx_Proxy && extensible ? list : null),
    AddByGuid: async (guid: string) => {
      log.push(`add ${guid === IQZEditableDisplayFormatExtensionVendor_GUID ? "Display Format" : guid}`);
      current = "";
      return extension;
    },
  };
  const item = { get_Extensions: async () => list } as unknown as ExtendedItem;
  return { item, log, format: () => current };
}

describe("a column definition's display format", () => {
  it("reads the format of the definition's extension, empty without one", async () => {
    for (const [format, shown] of [
      [null, ""],
      ["", ""],
      ["0.00", "0.00"],
    ] as const) {
      expect(await readDisplayFormat(fakeDefinition(format).item)).toBe(shown);
    }
    expect(await readDisplayFormat({ get_Extensions: async () => null })).toBe("");
  });

  it("attaches the extension for the first format set, then only sets it; an empty one attaches nothing", async () => {
    const cases: { before: string | null; set: string; log: string[]; after: string | null }[] = [
      { before: null, set: "0.00", log: ['add Display Format', 'set "0.00"'], after: "0.00" },
      { before: "0.0", set: "0.00", log: ['set "0.00"'], after: "0.00" },
      { before: "0.0", set: "", log: ['set ""'], after: "" },
      { before: null, set: "", log: [], after: null },
    ];
    for (const c of cases) {
      const d = fakeDefinition(c.before);
      await writeDisplayFormat(d.item, c.set);
      expect([c.before, c.set, d.log, d.format()]).toEqual([c.before, c.set, c.log, c.after]);
    }
  });

  it("says so when the definition's list takes no extension", async () => {
    const d = fakeDefinition(null, false);
    await expect(writeDisplayFormat(d.item, "0.00")).rejects.toThrow(DisplayFormatTexts.notExtensible);
    expect(d.log).toEqual([]);
  });
});
