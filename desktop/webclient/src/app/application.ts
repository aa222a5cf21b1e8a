// The application's start and quit inside the desktop program: the host's local storage,
// the close guard, the connection to the in-process server, and the close through the host.
import { type ServerConnection, connectToServer } from "./connect";
import { type KeyValueStorage, loadExternalStorage, saveExternalStorage } from "./external_storage";
import type { ExternalHost } from "./host";
import { readAutoSavePeriodMs, readDisposedCleanupIntervalMs } from "./user_settings";

export const ApplicationTexts = {
  closing: "The application is closing. The current session and all unsaved changes will be lost.",
} as const;

// The name the host calls when the window is asked to close (a window-manager close).
export const WindowCloseHandlerName = "qz.app.WindowTitle.OnWindowClose";
// The names the host calls when the window enters fullscreen and leaves it again: the title
// area's buttons (minimise, restore, close) are shown only in between.
export const WindowMaximizeHandlerName = "qz.app.WindowTitle.OnWindowMaximize";
export const WindowRestoreHandlerName = "qz.app.WindowTitle.OnWindowRestore";

// The window the application works in (the page's window, or a test's stand-in).
export interface AppWindow {
  addEventListener(type: "beforeunload", listener: (e: BeforeUnloadEvent) => unknown): void;
  removeEventListener(type: "beforeunload", listener: (e: BeforeUnloadEvent) => unknown): void;
}

// How long after a change of the user settings they go to the host.
export const SettingsSaveDelayMs = 500;

export class Application {
  connection: ServerConnection | null = null;
  // Whether the main form is shown: only then does the page ask before it goes away.
  mainFormShown = false;
  // Whether the title area's buttons are shown (the window is in fullscreen).
  titleButtons = false;
  private readonly titleListeners = new Set<() => void>();
  private closing = false;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly host: ExternalHost,
    readonly storage: KeyValueStorage,
    private readonly win: AppWindow & object,
    private readonly connect: typeof connectToServer = connectToServer,
  ) {}

  private readonly beforeUnload = (e: BeforeUnloadEvent): string | undefined => {
    if (!this.mainFormShown) return undefined;
    e.preventDefault();
    e.returnValue = ApplicationTexts.closing;
    return ApplicationTexts.closing;
  };

  // Reads the host's storage, arms the close guard and connects; a failure is raised.
  async launch(): Promise<ServerConnection> {
    await this.host.ready;
    loadExternalStorage(this.host, this.storage);
    this.win.addEventListener("beforeunload", this.beforeUnload);
    this.connection = await this.connect(this.host, readAutoSavePeriodMs(this.storage), readDisposedCleanupIntervalMs(this.storage));
    const handlers = this.win as Record<string, unknown>;
    handlers[WindowCloseHandlerName] = () => void this.quit();
    await this.host.Window.OnClose(WindowCloseHandlerName, true);
    handlers[WindowMaximizeHandlerName] = () => this.showTitleButtons(true);
    handlers[WindowRestoreHandlerName] = () => this.showTitleButtons(false);
    await this.host.Window.OnMaximize(WindowMaximizeHandlerName, true);
    await this.host.Window.OnRestore(WindowRestoreHandlerName, true);
    return this.connection;
  }

  // The user settings as the page's parts write them: the page's storage, handed to the host a
  // moment after each change, so that a reload of the page (which takes the host's copy again)
  // keeps them, not only the quit.
  readonly settings: KeyValueStorage = ((app: Application): KeyValueStorage => ({
    get length() {
      return app.storage.length;
    },
    key: (i) => app.storage.key(i),
    getItem: (k) => app.storage.getItem(k),
    setItem: (k, v) => {
      app.storage.setItem(k, v);
      app.saveSoon();
    },
    removeItem: (k) => {
      app.storage.removeItem(k);
      app.saveSoon();
    },
    clear: () => {
      app.storage.clear();
      app.saveSoon();
    },
  }))(this);

  private saveSoon(): void {
    if (this.closing || this.saveTimer) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      if (!this.closing) saveExternalStorage(this.host, this.storage);
    }, SettingsSaveDelayMs);
  }

  // Follows the title area's buttons being shown or hidden; answers the unsubscription.
  onTitleButtons(listener: () => void): () => void {
    this.titleListeners.add(listener);
    return () => this.titleListeners.delete(listener);
  }

  private showTitleButtons(on: boolean): void {
    this.titleButtons = on;
    for (const l of [...this.titleListeners]) l();
  }

  // Drops the close guard, hands the storage to the host, drops the close handler and asks
  // the host to close the window (once).
  async quit(): Promise<void> {
    if (this.closing) return;
    this.closing = true;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.win.removeEventListener("beforeunload", this.beforeUnload);
    saveExternalStorage(this.host, this.storage);
    delete (this.win as Record<string, unknown>)[WindowCloseHandlerName];
    await this.host.Window.OnClose(WindowCloseHandlerName, false);
    await this.host.Window.Close();
  }
}
