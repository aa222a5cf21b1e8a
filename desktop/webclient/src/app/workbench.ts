// The open packages of the page's server session: create, open (by name or through the
// host's file dialog), save and save as, close, and what the navigation shows of each package.
import { IQZNamedGuidedCollectionItem_Proxy } from "../generated/qz.config.rpc";
import { IQZList_Proxy } from "../generated/qz.core.rpc";
import type { IQZModelPackage_Proxy, IQZModelUnitItem_Proxy } from "../generated/qz.package.rpc";
import type { IQZBaseOrmelinServerSession_Proxy } from "../generated/qz.server.rpc";
import type { ExternalHost } from "./host";

export const PackageFilter = "Tavrelo packages (*.tvp)|*.tvp";
export const PackageExtension = "tvp";

export type PackageSession = Pick<
  IQZBaseOrmelinServerSession_Proxy,
  "CreatePackage" | "OpenPackage" | "SavePackage" | "SavePackageAs" | "ClosePackage" | "IsPackageModified"
>;

export interface ModuleEntry {
  readonly item: IQZModelUnitItem_Proxy;
  readonly name: string;
  readonly guid: string;
}

export interface PackageEntry {
  readonly proxy: IQZModelPackage_Proxy;
  fileName: string;
  name: string;
  modules: ModuleEntry[];
}

// The file name without its folder.
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// A package's modules in their order. The questions that do not wait on each other's answers
// are asked side by side (each is an exchange with the server, and an opening waits for them).
export async function readModules(pkg: IQZModelPackage_Proxy): Promise<ModuleEntry[]> {
  const units = await pkg.get_ModelUnits();
  if (!units) return [];
  const list = await units.$queryInterface(IQZList_Proxy);
  const count = list ? await list.get_Count() : 0;
  const read = async (i: number): Promise<ModuleEntry | null> => {
    const item = await units.getItem(i);
    if (!item) return null;
    const named = await item.$queryInterface(IQZNamedGuidedCollectionItem_Proxy);
    const [name, guid] = named ? await Promise.all([named.get_Name(), named.get_Guid()]) : [`Module ${i + 1}`, ""];
    return { item, name, guid };
  };
  const modules = await Promise.all(Array.from({ length: count }, (_, i) => read(i)));
  return modules.filter((m): m is ModuleEntry => m !== null);
}

async function describe(pkg: IQZModelPackage_Proxy): Promise<PackageEntry> {
  const [fileName, name, modules] = await Promise.all([
    pkg.get_FileName(),
    pkg.get_Name().then(async (n) => (await n?.get_Name()) ?? ""),
    readModules(pkg),
  ]);
  return { proxy: pkg, fileName, name, modules };
}

// A new draft has no module: the page gives it its first one, where its workflow is drawn.
export async function addFirstModule(pkg: IQZModelPackage_Proxy): Promise<void> {
  const units = await pkg.get_ModelUnits();
  if (!units) return;
  const list = await units.$queryInterface(IQZList_Proxy);
  if (list && (await list.get_Count()) === 0) await units.AddDefault();
}

export class Workbench {
  readonly packages: PackageEntry[] = [];
  private readonly listeners = new Set<() => void>();
  // The openings under way, by the file name asked for: another open of that file meanwhile
  // takes the same answer (the package or the server's refusal), so a file is opened once.
  private readonly opening = new Map<string, Promise<PackageEntry>>();

  constructor(
    private readonly session: PackageSession,
    private readonly host: Pick<ExternalHost, "Dialogs"> | null,
    private readonly read: (pkg: IQZModelPackage_Proxy) => Promise<PackageEntry> = describe,
    private readonly prepareDraft: (pkg: IQZModelPackage_Proxy) => Promise<void> = addFirstModule,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  find(fileName: string): PackageEntry | undefined {
    return fileName === "" ? undefined : this.packages.find((p) => p.fileName === fileName);
  }

  async create(): Promise<PackageEntry> {
    const pkg = await this.session.CreatePackage();
    if (!pkg) throw new Error("The server created no package");
    await this.prepareDraft(pkg);
    const entry = await this.read(pkg);
    this.packages.push(entry);
    this.changed();
    return entry;
  }

  // Opens a package file (asking for one when no name is given); an open one, or one being
  // opened, is answered again. Null: the dialog was cancelled.
  async open(fileName?: string): Promise<PackageEntry | null> {
    let name = fileName;
    if (name === undefined) {
      if (!this.host) return null;
      name = await this.host.Dialogs.OpenDialogAsync("", PackageFilter, 1, "", 0);
      if (!name) return null;
    }
    const open = this.find(name);
    if (open) return open;
    const file = name;
    const under = this.opening.get(file);
    if (under) {
      // A refusal kept for this open (one started ahead) is answered once.
      under.catch(() => this.opening.get(file) === under && this.opening.delete(file));
      return under;
    }
    const opening = this.openFile(file).finally(() => this.opening.delete(file));
    this.opening.set(file, opening);
    return opening;
  }

  // Starts opening a file that the page is about to open (the start address's package): that
  // open then takes this one's answer, the package or the server's refusal, also when the
  // answer came before it asked.
  openAhead(fileName: string): void {
    if (this.find(fileName) || this.opening.has(fileName)) return;
    const opening = this.openFile(fileName);
    this.opening.set(fileName, opening);
    opening.then(
      () => this.opening.delete(fileName),
      () => undefined,
    );
  }

  private async openFile(name: string): Promise<PackageEntry> {
    const pkg = await this.session.OpenPackage(name, false, true);
    if (!pkg) throw new Error(`The server opened no package from ${name}`);
    const entry = await this.read(pkg);
    const again = this.find(entry.fileName);
    if (again) return again;
    this.packages.push(entry);
    this.changed();
    return entry;
  }

  // Saves under the package's file name, or asks for one when it has none. False: cancelled.
  async save(entry: PackageEntry): Promise<boolean> {
    if (!entry.fileName) return this.saveAs(entry);
    await this.session.SavePackage(entry.proxy);
    this.changed();
    return true;
  }

  async saveAs(entry: PackageEntry, fileName?: string): Promise<boolean> {
    let name = fileName;
    if (name === undefined) {
      if (!this.host) return false;
      name = await this.host.Dialogs.SaveDialogAsync(entry.fileName, PackageFilter, 1, PackageExtension, "", 0);
      if (!name) return false;
    }
    await this.session.SavePackageAs(entry.proxy, name);
    entry.fileName = (await entry.proxy.get_FileName()) || name;
    this.changed();
    return true;
  }

  // Whether the package differs from its file (a draft: unless untouched).
  modified(entry: PackageEntry): Promise<boolean> {
    return this.session.IsPackageModified(entry.proxy);
  }

  // Closes the package on the server (its processes stopped first); it then leaves the list.
  // False: its processes did not stop in time, and it stays open.
  async close(entry: PackageEntry): Promise<boolean> {
    const answer = await this.session.ClosePackage(entry.proxy, -1);
    if (!answer.Result) return false;
    const at = this.packages.indexOf(entry);
    if (at >= 0) this.packages.splice(at, 1);
    this.changed();
    return true;
  }
}
