// The XSD files connection's editor: the schema files of the package's file storage in their
// load order, as a table whose rows move up and down (a name listed twice is taken once, as
// the connection takes it), each picked in the host's open dialog or typed, and the Test
// step that loads them.
import { chooseFile, storageFolder } from "../../app/dialogs";
import { XsdFileFilter } from "../../components/datatotree/datatotree";
import { IQZXSDFilesConnectionConfigurator_Proxy } from "../../generated/qz.connections.rpc";
import { connectionAs } from "../../components/shared";
import { text } from "../../components/tables";
import { type TableColumn, type TableRow, columnDefinitionsStep, doneStep } from "../../wizards/steps";
import type { WizardScope, WizardVendor } from "../../wizards/wizard";
import { connectionTestStep, testEditedConnection } from "../test_step";

// The XSD files connection node's vendor GUID (IQZXSDFilesConnectionComponentVendor).
export const XSDFilesVendorGuid = "{BDF0EF2F-600A-4B33-9211-DFF7C54CF9C5}";

export const XSDFilesTexts = {
  files: "Расположения XSD-файлов",
  noFiles: "The node is not an XSD files connection",
} as const;

async function configurator(scope: WizardScope) {
  const found = await connectionAs(scope, IQZXSDFilesConnectionConfigurator_Proxy);
  if (!found) throw new Error(XSDFilesTexts.noFiles);
  return found;
}

// A schema file chosen in the host's open dialog (the row's name preset), which starts in the
// package's file storage and offers the name relative to it.
export async function chooseSchema(scope: WizardScope, current = ""): Promise<string | null> {
  const files = await configurator(scope);
  return chooseFile(current, XsdFileFilter, await storageFolder(await files.get_RootFileStorage()));
}

// The files in their order, each once, the empty names left out.
export function fileNames(rows: readonly TableRow[]): string[] {
  const names: string[] = [];
  for (const row of rows) {
    const name = text(row, "file").trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

type XSDFiles = Pick<IQZXSDFilesConnectionConfigurator_Proxy, "get_XSDFiles" | "Clear" | "AddXSDFile">;

// The connection's files as the table's rows, in their load order.
export async function readFiles(files: XSDFiles): Promise<TableRow[]> {
  return (await files.get_XSDFiles()).map((file) => ({ file }));
}

// The table's files become the connection's, in the table's order.
export async function writeFiles(files: XSDFiles, rows: readonly TableRow[]): Promise<void> {
  await files.Clear();
  for (const name of fileNames(rows)) await files.AddXSDFile(name);
}

// The files' column, under the caption of the connection's stored list of files.
export const XSDFilesColumns: readonly TableColumn[] = [{ key: "file", caption: "Расположения XSD-файлов", kind: "string", form: "trigger", triggerOf: chooseSchema }];

export const XSDFilesWizard: WizardVendor = {
  steps: () => [
    columnDefinitionsStep({
      id: "files",
      title: XSDFilesTexts.files,
      columns: XSDFilesColumns,
      blank: { file: "" },
      reorder: true,
      read: async (scope) => readFiles(await configurator(scope)),
      write: async (scope, rows) => writeFiles(await configurator(scope), rows),
    }),
    connectionTestStep({ className: "xsdfiles-test", run: (scope) => testEditedConnection(scope, XSDFilesTexts.noFiles) }),
    doneStep(),
  ],
};
