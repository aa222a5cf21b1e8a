// The display format of a column definition: the format string of its display-format extension
// (the extension vendor "Display Format"), which the table view shows the column's values with.
// A definition without the extension has none; setting one attaches the extension to the
// definition's list (saved with the definition), setting it empty keeps the extension, empty.
import type { IQZExtensions_Proxy } from "../generated/qz.data.rpc";
import { IQZExtensionsEx_Proxy } from "../generated/qz.data.rpc";
import { IQZDisplayFormatExtension_GUID, IQZEditableDisplayFormatExtensionVendor_GUID, IQZEditableDisplayFormatExtension_GUID } from "../generated/qz.display_format";
import { IQZDisplayFormatExtension_Proxy, IQZEditableDisplayFormatExtension_Proxy } from "../generated/qz.display_format.rpc";

export const DisplayFormatTexts = {
  caption: "Display format",
  notExtensible: "The column definition takes no display format",
} as const;

// What the helpers need of a column definition (IQZColumnInfo and its descendants).
export interface ExtendedItem {
  get_Extensions(): Promise<IQZExtensions_Proxy | null>;
}

export async function readDisplayFormat(item: ExtendedItem): Promise<string> {
  const list = await item.get_Extensions();
  const found = list ? await list.FindExtension(IQZDisplayFormatExtension_GUID) : null;
  const extension = found?.Result && found.Extension ? await found.Extension.$queryInterface(IQZDisplayFormatExtension_Proxy) : null;
  return extension ? await extension.get_DisplayFormat() : "";
}

export async function writeDisplayFormat(item: ExtendedItem, format: string): Promise<void> {
  const list = await item.get_Extensions();
  const found = list ? await list.FindExtension(IQZEditableDisplayFormatExtension_GUID) : null;
  let extension = found?.Result && found.Extension ? await found.Extension.$queryInterface(IQZEditableDisplayFormatExtension_Proxy) : null;
  if (!extension) {
    // No format to keep: nothing is attached.
    if (format === "") return;
    const extensible = list ? await list.$queryInterface(IQZExtensionsEx_Proxy) : null;
    if (!extensible) throw new Error(DisplayFormatTexts.notExtensible);
    const added = await extensible.AddByGuid(IQZEditableDisplayFormatExtensionVendor_GUID);
    extension = added ? await added.$queryInterface(IQZEditableDisplayFormatExtension_Proxy) : null;
    if (!extension) throw new Error(DisplayFormatTexts.notExtensible);
  }
  await extension.set_DisplayFormat(format);
}
