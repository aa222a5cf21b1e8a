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

// The package: N nodes of the kind with the most input ports, on a grid; node i's inputs are
// linked to the first outputs of the nodes before it (i-1, i-2, ...) until M links stand.
// Answers what was made and the kind's name.
export async function build(nodes: number, links: number, file: string): Promise<{ nodes: number; links: number; kind: string; seconds: number }> {
  const t0 = performance.now();
  await host().ready;
  const connection = await connectToServer(host(), -1);
  const workbench = new Workbench(connection.serverSession, null);
  held = { connection, workbench };
  const entry = await workbench.create();
  const module = entry.modules[0];
  if (!module) throw new Error("The package has no module");
  const model = new ProxyWorkflowModel(module.item, 10);
  // The kinds with an output, the one with the most inputs first (a trial node of each).
  let best: { guid: string; caption: string; inputs: number } | null = null;
  for (const v of await model.vendors()) {
    if (v.hidden) continue;
    let info;
    try {
      info = await model.addNode(v.guid, 0, 0);
    } catch {
      continue;
    }
    await model.deleteItems([info.id], []);
    if (info.outputs.length > 0 && info.inputs.length > 0 && (!best || info.inputs.length > best.inputs))
      best = { guid: v.guid, caption: v.caption, inputs: info.inputs.length };
  }
  if (!best) throw new Error("No kind has inputs and outputs");
  const made: { id: string; inputs: readonly string[]; outputs: readonly string[] }[] = [];
  const columns = Math.ceil(Math.sqrt(nodes));
  for (let i = 0; i < nodes; ++i) {
    const info = await model.addNode(best.guid, (i % columns) * 260, Math.floor(i / columns) * 140);
    made.push(info);
  }
  let linked = 0;
  for (let back = 1; linked < links && back < nodes; ++back)
    for (let i = back; i < nodes && linked < links; ++i) {
      const target = made[i]!;
      const port = target.inputs[(back - 1) % target.inputs.length];
      if (port === undefined || back > target.inputs.length) continue;
      const source = made[i - back]!;
      try {
        await model.link(source.id, source.outputs[0]!, target.id, port);
        ++linked;
      } catch {
        // A port that takes no link of that kind: the next one.
      }
    }
  if (!(await workbench.saveAs(entry, file))) throw new Error("The package was not saved");
  return { nodes: made.length, links: linked, kind: best.caption, seconds: (performance.now() - t0) / 1000 };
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

function frame(): Promise<void> {
  return new Promise((resolve) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => resolve();
    c.port2.postMessage(null);
  });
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
  // The search alone.
  const search = new PaletteSearch(built);
  const alone: number[] = [];
  for (const text of texts)
    for (let n = 1; n <= text.length; ++n) {
      const times: number[] = [];
      for (let r = 0; r < Math.max(reps, 5); ++r) {
        const t0 = performance.now();
        search.search(text.slice(0, n));
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      alone.push(times[Math.floor(times.length / 2)]!);
    }
  root.unmount();
  box.remove();
  return { shown, keystrokes, search: alone };
}
