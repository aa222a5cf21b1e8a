// The page's start against the desktop program itself (`tavrelo --no-window`, the build's
// program or TAVRELO_PROGRAM): the launch address gives the page's cookie, the host's two
// sockets carry the connect sequence to the page's server session. Skipped when there is no
// program.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { get } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";

import { type ServerConnection, connectOverTransport } from "../../src/app/connect";
import { buildPalette } from "../../src/app/palette";
import { addFirstModule, readModules } from "../../src/app/workbench";
import { ProxyWorkflowModel } from "../../src/app/workflow_proxy_model";
import { MessageTransportAsync, type WebSocketLike, webSocketChannel } from "../../src/rpc/transport";

const root = fileURLToPath(new URL("../../../..", import.meta.url));
const program = process.env.TAVRELO_PROGRAM ?? join(root, "build/test/desktop/tavrelo");
const present = existsSync(program);

let child: ChildProcess | null = null;
let work = "";
let origin = "";
let cookie = "";

function launch(address: string): Promise<string> {
  return new Promise((resolve, reject) => {
    get(address, (res) => {
      res.resume();
      const set = res.headers["set-cookie"]?.[0];
      if (res.statusCode !== 303 || !set) reject(new Error(`launch answered ${res.statusCode}`));
      else resolve(set.split(";")[0]!);
    }).on("error", reject);
  });
}

function openSocket(path: string): Promise<WebSocket> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${origin.replace("http", "ws")}${path}`, { headers: { Cookie: cookie, Origin: origin } });
    ws.binaryType = "arraybuffer";
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
  });
}

async function connect(): Promise<ServerConnection> {
  const main = await openSocket("/ws/socket");
  const note = await openSocket("/ws/notify");
  const transport = new MessageTransportAsync(
    webSocketChannel(main as unknown as WebSocketLike),
    webSocketChannel(note as unknown as WebSocketLike),
  );
  return connectOverTransport(transport, 300000);
}

describe.skipIf(!present)("the page in the desktop program", () => {
  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "tavrelo-page-"));
    child = spawn(program, ["--no-window", `-workdir=${work}/`], { stdio: ["ignore", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout! });
    const address = await new Promise<string>((resolve, reject) => {
      lines.on("line", (l) => {
        const m = /^Tavrelo Vessa: (\S+)/.exec(l);
        if (m) resolve(m[1]!);
      });
      child!.once("exit", (code) => reject(new Error(`the program ended (${code})`)));
    });
    origin = new URL(address).origin;
    cookie = await launch(address);
  }, 60000);

  afterAll(async () => {
    if (child && child.exitCode === null) {
      const ended = new Promise((resolve) => child!.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    if (work) rmSync(work, { recursive: true, force: true });
  }, 60000);

  it("connects, sets the stored auto-save period on its server session and runs a workflow", async () => {
    const c = await connect();
    expect(await c.serverSession.get_PackageAutoSavePeriod()).toBe(300000);
    expect(c.session.executionContext).not.toBeNull();
    expect(c.queueExceptionContextFactory).not.toBeNull();
    expect((await c.serverSession.get_Guid()).length).toBe(38);

    // A new package's workflow, shown and run to its end through the server's operations
    // (the host takes one page connection at a time: the same one).
    const pkg = await c.serverSession.CreatePackage();
    expect(await readModules(pkg!)).toEqual([]);
    await addFirstModule(pkg!);
    const modules = await readModules(pkg!);
    expect(modules.length).toBe(1);
    const model = new ProxyWorkflowModel(modules[0]!.item, 20);
    expect(await model.read()).toEqual({ nodes: [], links: [] });
    // The palette: the program's node kinds by group, "Import" first, no service kinds.
    const palette = buildPalette(await model.vendors());
    expect(palette[0]!.caption).toBe("Import");
    expect(palette.flatMap((g) => g.vendors.map((v) => v.caption))).toEqual(expect.arrayContaining(["REST Request", "Condition", "Supernode"]));
    expect(palette.flatMap((g) => g.vendors).some((v) => v.caption === "Workflow Variables" || v.caption === "Input Node")).toBe(false);
    const run = await model.run();
    await run.ended;
    expect(await run.progress()).toEqual(expect.objectContaining({ percent: expect.any(Number) }));
    await c.session.disconnect();
  }, 60000);
});
