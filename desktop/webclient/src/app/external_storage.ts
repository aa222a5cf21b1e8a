// The page's local storage kept by the host: the host holds it as one text of lines
// key=value joined by line feeds. In keys a backslash is written \\, a line feed \n, a
// carriage return \r and an equals sign \x3d; values escape the backslash, line feed and
// carriage return the same way. The first `=` of a line separates key and value.

export const ExternalStorageTexts = {
  badPair: (line: string) => `Bad local storage pair string: ${line}`,
} as const;

// The part of the DOM Storage this module uses.
export interface KeyValueStorage {
  readonly length: number;
  key(index: number): string | null;
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
}

function escapeText(text: string, key: boolean): string {
  let out = "";
  for (const c of text) {
    if (c === "\\") out += "\\\\";
    else if (c === "\n") out += "\\n";
    else if (c === "\r") out += "\\r";
    else if (c === "=" && key) out += "\\x3d";
    else out += c;
  }
  return out;
}

// Undoes the escapes; a backslash that starts no escape stays as it is.
export function unescapeText(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; ++i) {
    const c = text[i]!;
    if (c !== "\\" || i + 1 >= text.length) {
      out += c;
      continue;
    }
    const n = text[i + 1];
    if (n === "\\") out += "\\";
    else if (n === "n") out += "\n";
    else if (n === "r") out += "\r";
    else if (text.startsWith("x3d", i + 1)) {
      out += "=";
      i += 2;
    } else {
      out += c;
      continue;
    }
    ++i;
  }
  return out;
}

export function formatStorageText(pairs: Iterable<readonly [string, string]>): string {
  const lines: string[] = [];
  for (const [k, v] of pairs) lines.push(`${escapeText(k, true)}=${escapeText(v, false)}`);
  return lines.join("\n");
}

// The pairs of a storage text and the lines that are no pair.
export function parseStorageText(text: string): { pairs: [string, string][]; bad: string[] } {
  const pairs: [string, string][] = [];
  const bad: string[] = [];
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  for (const line of lines) {
    const at = line.indexOf("=");
    if (at < 0) {
      bad.push(line);
      continue;
    }
    pairs.push([unescapeText(line.slice(0, at)), unescapeText(line.slice(at + 1))]);
  }
  return { pairs, bad };
}

// Replaces the page's storage with the host's copy (when the host has one); lines that are
// no pair are reported on the console and skipped.
export function loadExternalStorage(
  host: { LocalStorage?: unknown },
  storage: KeyValueStorage,
  report: (text: string) => void = (t) => console.warn(t),
): void {
  const text = host.LocalStorage;
  if (typeof text !== "string") return;
  storage.clear();
  const { pairs, bad } = parseStorageText(text);
  for (const line of bad) report(ExternalStorageTexts.badPair(line));
  for (const [k, v] of pairs) storage.setItem(k, v);
}

// Hands all of the page's storage, in storage order, to the host.
export function saveExternalStorage(host: { LocalStorage: string }, storage: KeyValueStorage): void {
  const pairs: [string, string][] = [];
  for (let i = 0; i < storage.length; ++i) {
    const k = storage.key(i);
    if (k === null) continue;
    pairs.push([k, storage.getItem(k) ?? ""]);
  }
  host.LocalStorage = formatStorageText(pairs);
}

// A storage in memory, in insertion order (the tests' and a page without storage's).
export class MemoryStorage implements KeyValueStorage {
  private readonly items = new Map<string, string>();
  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  clear(): void {
    this.items.clear();
  }
}
