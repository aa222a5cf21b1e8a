// The InterBase/Firebird path form: a database path "[host[/port]:]file" (TCP), "\\host\file"
// (named pipes) or "host@file" (SPX) split into its server, port, protocol and file, and put
// together again; the server splits paths the same way.

// The path's protocol (the server's TCP 0, named pipes 1, SPX 2).
export const IBProtocol = { TCP: 0, NamedPipes: 1, SPX: 2 } as const;
export const IBProtocolCaptions = ["TCP/IP", "Named pipes", "SPX"] as const;

// TQZDBServerType's InterBase and Firebird.
export const IBServerTypes: readonly number[] = [5, 6];

export interface IBPathParts {
  readonly server: string;
  readonly port: string;
  readonly protocol: number;
  readonly file: string;
}

export function splitIBPath(text: string): IBPathParts {
  if (text.startsWith("\\\\")) {
    const rest = text.slice(2);
    const back = rest.indexOf("\\");
    if (back < 0) return { server: "", port: "", protocol: IBProtocol.NamedPipes, file: "" };
    return { server: rest.slice(0, back), port: "", protocol: IBProtocol.NamedPipes, file: rest.slice(back + 1) };
  }
  const at = text.indexOf("@");
  if (at >= 0) return { server: text.slice(0, at), port: "", protocol: IBProtocol.SPX, file: text.slice(at + 1) };
  const colon = text.indexOf(":");
  // A drive letter ("C:\…") is a local file's.
  if (colon < 0 || text.slice(1, 3) === ":\\") return { server: "", port: "", protocol: IBProtocol.TCP, file: text };
  const host = text.slice(0, colon);
  const slash = host.indexOf("/");
  return {
    server: slash < 0 ? host : host.slice(0, slash),
    port: slash < 0 ? "" : host.slice(slash + 1),
    protocol: IBProtocol.TCP,
    file: text.slice(colon + 1),
  };
}

// Without a server the path is the file (a local database); the port goes with TCP only.
export function joinIBPath(p: IBPathParts): string {
  const server = p.server.trim();
  if (!server) return p.file;
  if (p.protocol === IBProtocol.NamedPipes) return `\\\\${server}\\${p.file}`;
  if (p.protocol === IBProtocol.SPX) return `${server}@${p.file}`;
  const port = p.port.trim();
  return `${server}${port ? `/${port}` : ""}:${p.file}`;
}
