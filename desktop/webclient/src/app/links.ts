// The page's links and zoom keys inside the desktop program: a click on a link that opens a new
// window (target "_blank") is cancelled and its address handed to the host (blob addresses of
// the page's own origin excepted); without a host it is only reported on the console. Ctrl with
// "+", "-" or "0" zooms the page in, out or back to 100% through the host's window.
import type { ExternalHost } from "./host";

export const LinkTexts = {
  skipped: (url: string) => `Navigation to url "${url}" was skipped`,
} as const;

// The address the host is to open for a clicked link, or null when the page opens it itself.
export function externalLinkAddress(target: string, href: string, origin: string): string | null {
  if (target !== "_blank" || href === "") return null;
  if (href.startsWith(`blob:${origin}/`)) return null;
  return href;
}

// The "Show in folder" address of a package file.
export function folderAddress(fileName: string): string {
  return `file://${fileName}`;
}

// Hands an address to the host; without one it is reported on the console.
export function openExternal(
  host: Pick<ExternalHost, "OpenURL"> | null,
  url: string,
  log: (text: string) => void = (t) => console.log(t),
): Promise<void> {
  if (!host) {
    log(LinkTexts.skipped(url));
    return Promise.resolve();
  }
  return host.OpenURL(url);
}

// Window.Zoom's direction for a key press (ctrl held), or null for other keys.
export function zoomDirection(key: string, ctrl: boolean): number | null {
  if (!ctrl) return null;
  switch (key) {
    case "+":
    case "=":
      return 1;
    case "-":
      return -1;
    case "0":
      return 0;
    default:
      return null;
  }
}

// Installs the link and zoom handlers on the document; answers their removal.
export function installHostHandlers(
  doc: Document,
  host: Pick<ExternalHost, "OpenURL" | "Window"> | null,
  onError: (e: unknown) => void,
): () => void {
  const click = (e: MouseEvent) => {
    const anchor = (e.target as Element | null)?.closest?.("a");
    if (!anchor) return;
    const url = externalLinkAddress(anchor.target, anchor.href, doc.location.origin);
    if (url === null) return;
    e.preventDefault();
    openExternal(host, url).catch(onError);
  };
  const key = (e: KeyboardEvent) => {
    const direction = host ? zoomDirection(e.key, e.ctrlKey) : null;
    if (direction === null) return;
    e.preventDefault();
    host!.Window.Zoom(direction).catch(onError);
  };
  doc.addEventListener("click", click, true);
  doc.addEventListener("keydown", key);
  return () => {
    doc.removeEventListener("click", click, true);
    doc.removeEventListener("keydown", key);
  };
}
