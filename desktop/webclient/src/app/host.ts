// The desktop host's object `external` as the page sees it (desktop/fixture_content/host/
// external.js), and the test for the embedded mode.

export interface HostSocket {
  readonly path: string;
  open(): WebSocket;
}

export interface ExternalHost {
  readonly ready: Promise<void>;
  LocalStorage: string;
  OpenURL(url: string): Promise<void>;
  readonly Window: {
    Minimize(): Promise<void>;
    Maximize(): Promise<void>;
    Restore(): Promise<void>;
    Fullscreen(on: boolean): Promise<void>;
    Zoom(step: number): Promise<void>;
    Close(): Promise<void>;
    OnMaximize(name: string, on: boolean): Promise<void>;
    OnRestore(name: string, on: boolean): Promise<void>;
    OnClose(name: string, on: boolean): Promise<void>;
  };
  readonly Dialogs: {
    // The same, waiting for the dialog (the page does nothing meanwhile).
    OpenDialog(fileName: string, filter: string, filterIndex: number, initialDir: string, options: number): string;
    SaveDialog(
      fileName: string,
      filter: string,
      filterIndex: number,
      defaultExt: string,
      initialDir: string,
      options: number,
    ): string;
    FolderDialog(folderName: string, initialDir: string): string;
    // File name, filter ("Packages (*.tvp)|*.tvp"), filter index, initial folder, options.
    OpenDialogAsync(fileName: string, filter: string, filterIndex: number, initialDir: string, options: number): Promise<string>;
    // File name, filter, filter index, default extension, initial folder, options.
    SaveDialogAsync(
      fileName: string,
      filter: string,
      filterIndex: number,
      defaultExt: string,
      initialDir: string,
      options: number,
    ): Promise<string>;
    // The folder preset and the base folder: the chosen folder, relative to the base folder
    // when the user chose "Relative path" ("." for the base folder itself).
    FolderDialogAsync(folderName: string, initialDir: string): Promise<string>;
  };
  readonly Transport: {
    readonly Socket: HostSocket;
    readonly NotificationSocket?: HostSocket | null;
  };
}

// The page is embedded when `external` exists and its request socket can be read and is
// set; any error while looking means it is not.
export function findEmbeddedHost(w: object = globalThis): ExternalHost | null {
  try {
    const e = (w as { external?: Partial<ExternalHost> }).external;
    if (e && e.Transport && e.Transport.Socket) return e as ExternalHost;
  } catch {
    // not embedded
  }
  return null;
}
