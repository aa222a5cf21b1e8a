// The desktop host's dialogs answered by a test, and a node whose package has a file storage:
// for the editors that pick files and folders (app/dialogs.ts).
import type { WizardScope } from "../wizards/wizard";

const page = globalThis as { external?: unknown };

// Installs `external` with dialogs that answer `answer` ("" = cancelled) and record what each
// was asked; remove() takes it away again.
export function answeringDialogs(answer: string) {
  const asked = { open: [] as unknown[][], save: [] as unknown[][], folder: [] as unknown[][] };
  page.external = {
    Transport: { Socket: { path: "/ws" } },
    Dialogs: {
      OpenDialogAsync: async (...args: unknown[]) => (asked.open.push(args), answer),
      SaveDialogAsync: async (...args: unknown[]) => (asked.save.push(args), answer),
      FolderDialogAsync: async (...args: unknown[]) => (asked.folder.push(args), answer),
    },
  };
  return { asked, remove: () => void delete page.external };
}

// A wizard over a node whose settings object (any interface asked) gives the package's file
// storage in that folder, or none.
export function scopeWithStorage(folder: string | null): WizardScope {
  return {
    access: { inputs: [] },
    settings: {
      editor: {
        get_OperatingReference: async () => ({
          $queryInterface: async () => ({ get_RootFileStorage: async () => (folder === null ? null : { get_RootPath: async () => folder }) }),
        }),
      },
    },
  } as unknown as WizardScope;
}
