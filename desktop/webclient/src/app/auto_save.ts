// The auto-save of the session's packages as the page offers it: the period in minutes kept
// under PackageAutoSavePeriod (a positive integer turns it on; the server session's period is
// set to that many minutes in milliseconds, or to -1), changed by designers only, and the
// server's notices of packages whose auto-save failed, each shown to the user.
import { IQZAutoSavePackagesNotifyDelegate_InterfaceID } from "../generated/qz.server";
import type { IQZDelegateConnectionCookie_Proxy } from "../generated/qz.core.rpc";
import type { IQZBaseOrmelinServerSession_Proxy } from "../generated/qz.server.rpc";
import type { KeyValueStorage } from "./external_storage";
import { Store } from "./store";
import { SettingKeys, autoSavePeriodMs } from "./user_settings";

export const AutoSaveTexts = {
  off: "Auto-save off",
  every: (minutes: number) => `Auto-save every ${minutes} min`,
  failed: (files: readonly string[]) => `Auto-save failed: ${files.join(", ")}`,
  designersOnly: "Only designers change the auto-save period",
} as const;

// The stored period in minutes (0: off).
export function storedAutoSaveMinutes(storage: KeyValueStorage): number {
  const ms = autoSavePeriodMs(storage.getItem(SettingKeys.PackageAutoSavePeriod));
  return ms > 0 ? ms / 60000 : 0;
}

type AutoSaveSession = Pick<IQZBaseOrmelinServerSession_Proxy, "set_PackageAutoSavePeriod" | "get_OnAutoSavePackages">;

export class AutoSave {
  // The period in minutes (0: off).
  readonly minutes: Store<number>;
  // The server's notices: the files whose auto-save failed, newest last.
  readonly failures = new Store<readonly (readonly string[])[]>([]);
  private cookie: IQZDelegateConnectionCookie_Proxy | null = null;
  // The page's delegate the server tells after each auto-save pass of the files it could not
  // save (none: every package was saved, which is no notice).
  readonly sink = {
    remoteInterfaces: [IQZAutoSavePackagesNotifyDelegate_InterfaceID] as readonly number[],
    Invoke: (fileNames: string[]): void => {
      if (fileNames.length > 0) this.failures.update((list) => [...list, fileNames]);
    },
  };

  constructor(
    private readonly storage: KeyValueStorage,
    private readonly session: AutoSaveSession,
  ) {
    this.minutes = new Store(storedAutoSaveMinutes(storage));
  }

  // Follows the server's notices (kept until dispose).
  async subscribe(): Promise<void> {
    if (this.cookie) return;
    const point = await this.session.get_OnAutoSavePackages();
    if (!point) return;
    try {
      this.cookie = await point.Advise(this.sink);
    } finally {
      point.$dispose();
    }
  }

  // Keeps the new period and hands it to the server session (0 or less: off).
  async setMinutes(minutes: number): Promise<void> {
    const whole = Math.max(0, Math.trunc(minutes));
    const text = whole > 0 ? String(whole) : "0";
    const ms = autoSavePeriodMs(text);
    await this.session.set_PackageAutoSavePeriod(ms);
    this.storage.setItem(SettingKeys.PackageAutoSavePeriod, text);
    this.minutes.set(ms > 0 ? ms / 60000 : 0);
  }

  async dispose(): Promise<void> {
    const cookie = this.cookie;
    this.cookie = null;
    if (!cookie) return;
    await cookie.Unadvise().catch(() => undefined);
    cookie.$dispose();
  }
}
