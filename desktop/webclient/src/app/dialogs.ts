// The host's file and folder dialogs as the editors ask for them (external.Dialogs, app/host):
// null when the user cancelled, or when the page runs without the desktop host (a browser
// page has no such dialogs; its fields are typed).
import { type ExternalHost, findEmbeddedHost } from "./host";

export const DialogTexts = {
  allFiles: "All files",
} as const;

// The open dialog's masks of certificate and key files.
export const SSLFileMasks = ["*.crt; *.pem; *.key", "*.*"] as const;

// The open dialog's filter of file masks ("*.db; *.sdb" …): each mask is its own caption,
// "*.*" is all files.
export function fileFilter(masks: readonly string[]): string {
  return masks
    .map((mask) => {
      const patterns = mask
        .split(";")
        .map((p) => p.trim())
        .filter((p) => p);
      const caption = patterns.length === 1 && patterns[0] === "*.*" ? DialogTexts.allFiles : patterns.join(", ");
      return `${caption} (${patterns.join(";")})|${patterns.join(";")}`;
    })
    .join("|");
}

// The host's answer to a dialog ("" = cancelled), or null without the host.
async function ask(call: (dialogs: ExternalHost["Dialogs"]) => Promise<string>): Promise<string | null> {
  const host = findEmbeddedHost();
  if (!host) return null;
  const name = await call(host.Dialogs);
  return name ? name : null;
}

// The file chosen in the host's open dialog, which presets the current name; with a base
// folder (the package's file storage) it starts there and offers the name relative to it.
export function chooseFile(current: string, filter: string, baseFolder = ""): Promise<string | null> {
  return ask((d) => d.OpenDialogAsync(current, filter, 1, baseFolder, 0));
}

// The file named in the host's save dialog, which presets the current name and adds the
// default extension (no leading "."); a base folder as for chooseFile.
export function chooseSaveFile(current: string, filter: string, defaultExt: string, baseFolder = ""): Promise<string | null> {
  return ask((d) => d.SaveDialogAsync(current, filter, 1, defaultExt, baseFolder, 0));
}

// The folder chosen in the host's folder dialog, as chooseFile: without a current folder it
// starts in the base folder and offers the folder relative to it.
export function chooseFolder(current: string, baseFolder = ""): Promise<string | null> {
  return ask((d) => d.FolderDialogAsync(current, baseFolder));
}

// The folder of a package's file storage ("": the package has none yet).
export async function storageFolder(storage: { get_RootPath(): Promise<string> } | null): Promise<string> {
  return storage ? storage.get_RootPath() : "";
}
