// The page's side of the workbench benchmark (workbench_bench.mjs bundles it with esbuild and
// adds it to a page of the program's origin):
//   build     the web client's own connect sequence, package and workflow model make a package
//             of N nodes and M links through the server and save it under the name given (the
//             host's save dialog answers that name), for the web client to open;
//   palette   the palette's panel (React, Blueprint) over K kinds in G groups, drawn in the
//             page; each keystroke of a search typed into its field is timed from the input
//             event to the layout of the list it shows; and the search alone (PaletteSearch).
import { createElement } from "react";
import { createRoot } from "react-dom/client";

import { type ServerConnection, connectToServer } from "../../desktop/webclient/src/app/connect";
import type { ExternalHost } from "../../desktop/webclient/src/app/host";
import { PalettePanel } from "../../desktop/webclient/src/app/PalettePanel";
import { type PaletteVendor, PaletteSearch, buildPalette } from "../../desktop/webclient/src/app/palette";
import { QuickAccess } from "../../desktop/webclient/src/app/quick_access";
import { MemoryStorage } from "../../desktop/webclient/src/app/external_storage";
import { Workbench } from "../../desktop/webclient/src/app/workbench";
import { ProxyWorkflowModel } from "../../desktop/webclient/src/app/workflow_proxy_model";

interface Held {
  connection: ServerConnection;
  workbench: Workbench;
}
// Held: the release of their proxies would end the session or close the package.
let held: Held | null = null;

function host(): ExternalHost {
  return (window as unknown as { external: ExternalHost }).external;
}

// The package: N nodes of one kind (see below), on a grid; node i's inputs are linked to the
// outputs of the nodes before it (i-1, i-2, ...) until M links stand.
// Answers what was made and the kind's name.
export async function build(nodes: number, links: number, file: string): Promise<{ nodes: number; links: number; kind: string; seconds: number; inputs: string[] }> {
  const t0 = performance.now();
  await host().ready;
  const connection = await connectToServer(host(), -1);
  const workbench = new Workbench(connection.serverSession, null);
  held = { connection, workbench };
  const entry = await workbench.create();
  const module = entry.modules[0];
  if (!module) throw new Error("The package has no module");
  const model = new ProxyWorkflowModel(module.item, 10);
  // The kinds: the one whose node takes links at the most of its inputs (the "main" kind), each
  // input's from an output of a node of some kind, found with trial nodes: one node of each kind
  // as the source, one of each as the target (all deleted again).
  type Linkable = { input: string; source: string; output: number };
  const vendors = (await model.vendors()).filter((v) => !v.hidden);
  const sources = new Map<string, { id: string; outputs: readonly string[] }>();
  const trial: string[] = [];
  for (const v of vendors)
    try {
      const info = await model.addNode(v.guid, 0, 0);
      trial.push(info.id);
      if (info.outputs.length > 0) sources.set(v.guid, info);
    } catch {
      // A kind that cannot be added here.
    }
  let best: { guid: string; caption: string; ports: Linkable[] } | null = null;
  for (const v of vendors) {
    let info;
    try {
      info = await model.addNode(v.guid, 0, 0);
    } catch {
      continue;
    }
    trial.push(info.id);
    const ports: Linkable[] = [];
    for (const input of info.inputs)
      search: for (const [guid, source] of sources)
        for (let j = 0; j < source.outputs.length; ++j)
          try {
            await model.link(source.id, source.outputs[j]!, info.id, input);
            ports.push({ input, source: guid, output: j });
            break search;
          } catch {
            // Not a link this port takes: the next output.
          }
    if (!best || ports.length > best.ports.length) best = { guid: v.guid, caption: v.caption, ports };
  }
  await model.deleteItems(trial, []);
  if (!best || best.ports.length === 0) throw new Error("No kind takes a link");
  const main = best;
  // Four fifths of the nodes are of the main kind (at least the links' share); the rest are
  // shared equally by the other kinds its inputs take links from.
  const others = [...new Set(main.ports.map((p) => p.source).filter((g) => g !== main.guid))];
  const mainCount = others.length === 0 ? nodes : Math.max(1, Math.min(nodes - others.length, Math.round(nodes * 0.8)));
  const columns = Math.ceil(Math.sqrt(nodes));
  const at = (i: number): [number, number] => [(i % columns) * 260, Math.floor(i / columns) * 140];
  const made: { id: string; inputs: readonly string[]; outputs: readonly string[] }[] = [];
  for (let i = 0; i < mainCount; ++i) made.push(await model.addNode(main.guid, ...at(i)));
  const pools = new Map<string, { id: string; outputs: readonly string[] }[]>();
  for (let i = mainCount; i < nodes; ++i) {
    const guid = others[(i - mainCount) % others.length]!;
    const info = await model.addNode(guid, ...at(i));
    pools.set(guid, [...(pools.get(guid) ?? []), info]);
  }
  // Input k of main node i: from main node i-1 when its kind's own output feeds it, else from
  // a node of the pool of its source kind (in turn); input by input until M links stand.
  let linked = 0;
  for (const { input, source, output } of main.ports)
    for (let i = source === main.guid ? 1 : 0; i < mainCount && linked < links; ++i) {
      const pool = pools.get(source);
      const from = source === main.guid ? made[i - 1]! : pool?.[i % pool.length];
      if (!from) break;
      try {
        await model.link(from.id, from.outputs[output]!, made[i]!.id, input);
        ++linked;
      } catch {
        // Refused (links go from earlier nodes to later ones, or from the pools: no cycle).
      }
    }
  for (const pool of pools.values()) made.push(...pool);
  const inputs = main.ports.map((p) => `${p.input} <- ${vendors.find((v) => v.guid === p.source)?.caption ?? p.source}`);
  if (!(await workbench.saveAs(entry, file))) throw new Error("The package was not saved");
  return { nodes: made.length, links: linked, kind: main.caption, seconds: (performance.now() - t0) / 1000, inputs };
}

// Kinds named like the program's, in groups.
function kinds(count: number, groups: number): PaletteVendor[] {
  const words = ["Import", "Export", "Loop", "Condition", "Join", "Filter", "Sort", "Group", "Pivot", "Sample", "Split", "Merge", "Lookup", "Rank"];
  const list: PaletteVendor[] = [];
  for (let i = 0; i < count; ++i) {
    const a = words[i % words.length]!;
    const b = words[Math.floor(i / words.length) % words.length]!;
    list.push({
      guid: `{${(0x10000000 + i).toString(16).toUpperCase()}-0000-4000-8000-000000000000}`,
      caption: `${a} ${b.toLowerCase()} ${i}`,
      group: `Group ${i % groups}`,
      priority: i,
    });
  }
  return list;
}

// After the next frame has been drawn (its animation callbacks, style, layout and paint): a
// task posted from its animation callback. Keystrokes come a frame apart, so one's time never
// takes in the drawing that the one before left for the next frame.
function frame(): Promise<void> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const c = new MessageChannel();
      c.port1.onmessage = () => resolve();
      c.port2.postMessage(null);
    }),
  );
}

// Draws the palette over the kinds and types each text into its search field one character
// after the other (then clears it); answers each keystroke's time (input event to the layout
// of the list), and the search alone over the same texts (the median of reps runs).
export async function palette(count: number, groups: number, texts: string[], reps: number): Promise<{ shown: number; keystrokes: number[]; search: number[] }> {
  const list = kinds(count, groups);
  const built = buildPalette(list);
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;left:0;top:0;width:240px;height:800px;display:flex;";
  document.body.appendChild(box);
  const root = createRoot(box);
  root.render(createElement(PalettePanel, { groups: built, quick: new QuickAccess(new MemoryStorage()), onPick: () => undefined }));
  for (let i = 0; i < 50 && !box.querySelector(".palette-search input"); ++i) await new Promise((r) => setTimeout(r, 20));
  const input = box.querySelector<HTMLInputElement>(".palette-search input");
  if (!input) throw new Error("The palette has no search field");
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  const keystrokes: number[] = [];
  let shown = 0;
  for (let r = 0; r < reps; ++r)
    for (const text of texts) {
      for (let n = 1; n <= text.length; ++n) {
        const t0 = performance.now();
        setValue.call(input, text.slice(0, n));
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await Promise.resolve();
        // The list as drawn: style and layout.
        shown = box.querySelectorAll(".palette-item").length;
        void box.getBoundingClientRect().height;
        void box.scrollHeight;
        keystrokes.push(performance.now() - t0);
        await frame();
      }
      setValue.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await frame();
    }
  // The search alone: each text's time, of a batch of searches (the page's clock is coarse).
  const search = new PaletteSearch(built);
  const alone: number[] = [];
  const batch = 200;
  for (const text of texts)
    for (let n = 1; n <= text.length; ++n) {
      const times: number[] = [];
      for (let r = 0; r < Math.max(reps, 5); ++r) {
        const t0 = performance.now();
        for (let b = 0; b < batch; ++b) search.search(text.slice(0, n));
        times.push((performance.now() - t0) / batch);
      }
      times.sort((a, b) => a - b);
      alone.push(times[Math.floor(times.length / 2)]!);
    }
  root.unmount();
  box.remove();
  return { shown, keystrokes, search: alone };
}

// The opening's parts through the web client's modules (a fresh program): the package opened by
// the server (`OpenPackage`), and its first module's workflow read by the workflow model (the
// nodes with their ports and kinds, the links with their ends); each in milliseconds.
export async function openParts(file: string): Promise<{ open: number; read: number; nodes: number; links: number }> {
  await host().ready;
  const connection = await connectToServer(host(), -1);
  const workbench = new Workbench(connection.serverSession, null);
  held = { connection, workbench };
  const t0 = performance.now();
  const entry = await workbench.open(file);
  const t1 = performance.now();
  const module = entry?.modules[0];
  if (!module) throw new Error("The package was not opened");
  const read = await new ProxyWorkflowModel(module.item, 10).read();
  const t2 = performance.now();
  return { open: t1 - t0, read: t2 - t1, nodes: read.nodes.length, links: read.links.length };
}

// The package opened by the server and closed again, times over (on the connection that made
// it): each opening's milliseconds (`OpenPackage` alone), for a profile of the server's open.
// The milliseconds of each closing of the last reopen, in order.
export const closeMs: number[] = [];

export async function reopen(file: string, times: number): Promise<number[]> {
  if (!held) throw new Error("No package was made");
  const session = held.connection.serverSession;
  const ms: number[] = [];
  closeMs.length = 0;
  for (let i = 0; i < times; ++i) {
    const t0 = performance.now();
    const pkg = await session.OpenPackage(file, false, true);
    ms.push(performance.now() - t0);
    if (!pkg) throw new Error("The package was not opened");
    const t1 = performance.now();
    await session.ClosePackage(pkg, 0);
    closeMs.push(performance.now() - t1);
    pkg.$release?.();
  }
  return ms;
}
