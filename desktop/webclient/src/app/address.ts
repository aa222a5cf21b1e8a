// Addresses of the page: the part after `#` is a path of segments through the navigation
// tree, read with decodeURI and written as "#" + encodeURI(path).
//
// Walking a path: from the root, one segment at a time, each node expanded before its
// segment. A segment selects the first child of the current node (or else the node itself)
// that answers to it, without regard to case. When the path names a package (a segment
// ending in a package extension) and the walk stands on a parent of stored packages, the
// segments build a storage path instead: the first starts from the storage's root (or, for
// "." and "..", from an empty path), each later one is added after a `/` (so an empty first
// segment gives an absolute path); a segment that ends in a package extension and is no
// folder opens that package and the walk goes on from its node.

export const AddressTexts = {
  failedToOpenUrl: (address: string, error: string) => `Failed to open URL "${address}".\nError: "${error}".`,
  pathNotFound: (path: string) => `"${path}" path not found.`,
  packageNotFound: (path: string) => `"${path}" package not found`,
} as const;

// The marker that the first loaded module of a package answers to.
export const FirstModuleMarker = "\u{1FBF1}";
export const PackageExtensions = [".tvp"] as const;

export interface AddressNode {
  // The names the node answers to (its kind's name for nodes of fixed kind).
  readonly names: readonly string[];
  // The node's children, expanded (loaded) when needed.
  children(): Promise<readonly AddressNode[]>;
  // For parents of stored packages (the packages parent, the file storage): the root of
  // their storage paths.
  readonly storageRoot?: string;
}

export interface AddressWalk {
  // Whether a storage folder of that path exists.
  folderExists(path: string): Promise<boolean>;
  // Opens the package of that path; answers its node (or null: the walk ends there).
  openPackage(path: string): Promise<AddressNode | null>;
}

export function answersTo(node: AddressNode, segment: string): boolean {
  const s = segment.toLowerCase();
  return node.names.some((n) => n.toLowerCase() === s);
}

export function hasPackageExtension(segment: string): boolean {
  const s = segment.toLowerCase();
  return PackageExtensions.some((e) => s.length > e.length && s.endsWith(e));
}

// The path of an address's hash part ("#a/b" or "a/b").
export function readAddressPath(hash: string): string {
  return decodeURI(hash.startsWith("#") ? hash.slice(1) : hash);
}

export function writeAddressPath(path: string): string {
  return "#" + encodeURI(path);
}

export function splitAddressPath(path: string): string[] {
  const segments = path.split("/");
  if (segments.length > 0 && segments[segments.length - 1] === "") segments.pop();
  return segments;
}

// Walks the path from the root; answers the node reached (null when a package opening ended
// the walk without a node). Raises the texts above.
export async function resolveAddressPath(root: AddressNode, path: string, walk: AddressWalk): Promise<AddressNode | null> {
  const segments = splitAddressPath(path);
  const namesPackage = segments.some(hasPackageExtension);
  let current: AddressNode | null = root;
  let storagePath: string | null = null;
  for (let i = 0; i < segments.length; ++i) {
    const segment = segments[i]!;
    if (!current) return null;
    if (storagePath === null && namesPackage && current.storageRoot !== undefined) {
      const root = segment === "." || segment === ".." ? "" : current.storageRoot;
      storagePath = root === "" ? segment : `${root}/${segment}`;
    } else if (storagePath !== null) {
      storagePath += `/${segment}`;
    }
    if (storagePath !== null) {
      if (hasPackageExtension(segment) && !(await walk.folderExists(storagePath))) {
        current = await walk.openPackage(storagePath);
        storagePath = null;
      }
      continue;
    }
    const children = await current.children();
    const next: AddressNode | undefined =
      children.find((c) => answersTo(c, segment)) ?? (answersTo(current, segment) ? current : undefined);
    if (!next) throw new Error(AddressTexts.pathNotFound(segments.slice(0, i + 1).join("/")));
    current = next;
  }
  if (storagePath !== null) throw new Error(AddressTexts.packageNotFound(storagePath));
  return current;
}

// Opens an address: the node reached, or the failure's text for the user.
export async function openAddress(
  root: AddressNode,
  hash: string,
  walk: AddressWalk,
): Promise<{ node: AddressNode | null; error?: string }> {
  let path = hash.startsWith("#") ? hash.slice(1) : hash;
  try {
    path = readAddressPath(hash);
    return { node: await resolveAddressPath(root, path, walk) };
  } catch (e) {
    return { node: null, error: AddressTexts.failedToOpenUrl(path, e instanceof Error ? e.message : String(e)) };
  }
}
