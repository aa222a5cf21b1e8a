// The page's side of the web client's cell benchmark (webclient_cells.mjs bundles it with
// esbuild and adds it to a page of the program's origin): the web client's own connect
// sequence, package, workflow model, block cache and table browser source, without React.
// A test-table node makes the table; its cells are read block after block through the table
// browser's source (one GetValues call a block), or as JSON from the test program's text
// socket, or through the generated proxy's GetValues calls alone; the rows read are checked
// against the engines' generator after the clock stops.
import { type ServerConnection, connectToServer } from "../../desktop/webclient/src/app/connect";
import type { ExternalHost } from "../../desktop/webclient/src/app/host";
import { readProperties, writeValue } from "../../desktop/webclient/src/propinspector/properties";
import { TableBrowserSource, browserColumns, cellText } from "../../desktop/webclient/src/app/table_browser";
import { Workbench } from "../../desktop/webclient/src/app/workbench";
import type { OutputTable } from "../../desktop/webclient/src/app/workflow_model";
import { ProxyWorkflowModel } from "../../desktop/webclient/src/app/workflow_proxy_model";
import { IQZDataSourceRpcCachedInternal_Proxy } from "../../desktop/webclient/src/generated/qz.cached_data.rpc";
import { typePositions, valueRows } from "../../desktop/webclient/src/rpc/data_source_cache";

type Row = Record<string, unknown>;

interface State {
  // Held: the release of their proxies (when the page collects them) would end the session or
  // close the package, and with it the node's table.
  connection: ServerConnection;
  workbench: Workbench;
  model: ProxyWorkflowModel;
  node: string;
  table: OutputTable | null;
  rows: number;
  seed: number;
  // Every row of the last read, for the check.
  last: Row[];
}
let state: State | null = null;

function host(): ExternalHost {
  return (window as unknown as { external: ExternalHost }).external;
}

// A session of its own, a new package, its first module's workflow with one test-table node.
export async function connect(): Promise<void> {
  await host().ready;
  const connection = await connectToServer(host(), -1);
  const workbench = new Workbench(connection.serverSession, null);
  const entry = await workbench.create();
  const module = entry.modules[0];
  if (!module) throw new Error("The package has no module");
  const model = new ProxyWorkflowModel(module.item, 10);
  const kind = (await model.vendors()).find((v) => v.caption === "Test Table");
  if (!kind) throw new Error("The palette has no Test Table");
  const node = await model.addNode(kind.guid, 40, 40);
  state = { connection, workbench, model, node: node.id, table: null, rows: 0, seed: 0, last: [] };
}

// Sets the node's rows and seed as the inspector does, runs the workflow and takes the
// output's table through the block cache.
export async function prepare(rows: number, seed: number): Promise<number> {
  const s = state!;
  if (s.table) await s.table.cache.dispose();
  s.table = null;
  const inspection = await s.model.inspect(s.node);
  if (!inspection) throw new Error("The test table has no inspector");
  try {
    const info = await inspection.editor.get_InterfaceInfo();
    const props = info ? await readProperties(info, null) : [];
    for (const [name, value] of [
      ["Rows", rows],
      ["Seed", seed],
    ] as const) {
      const p = props.find((x) => x.name === name);
      if (!p) throw new Error(`The test table has no setting ${name}`);
      await inspection.configure(() => writeValue(inspection.editor, p, value));
    }
  } finally {
    await inspection.close();
  }
  const run = await s.model.run();
  await run.ended;
  s.table = await s.model.outputTable(s.node, "Table");
  if (!s.table) throw new Error("The output holds no table served in blocks");
  s.rows = rows;
  s.seed = seed;
  return s.table.cache.rowCount();
}

export interface Timing {
  seconds: number;
  calls: number;
  rows: number;
}

// Every row read through the table browser's source, one block after the other, from an
// emptied cache of the block size.
export async function readBlocks(blockSize: number): Promise<Timing> {
  const s = state!;
  const cache = s.table!.cache;
  cache.blockSize = blockSize;
  const start = performance.now();
  const columns = await browserColumns(cache, s.table!.columnNames);
  const source = new TableBrowserSource(cache, columns);
  const all: Row[] = [];
  let calls = 0;
  for (let first = 0; first < s.rows; first += blockSize) {
    const { rows } = await source.rows(first, blockSize);
    for (const r of rows) all.push(r);
    ++calls;
  }
  const seconds = (performance.now() - start) / 1000;
  s.last = all;
  return { seconds, calls, rows: all.length };
}

// The same blocks as the generated proxy's GetValues calls alone, their arrays made into the
// same row objects directly (by the cache's own decoding of an answer): what the wire and its
// decoding cost, without the cache's reads of one cell after the other.
export async function readGetValues(blockSize: number): Promise<Timing> {
  const s = state!;
  const cache = s.table!.cache;
  const start = performance.now();
  const types = await cache.columnTypes();
  const positions = typePositions(types);
  const proxy = new IQZDataSourceRpcCachedInternal_Proxy(cache.source.$state);
  const all: Row[] = [];
  let calls = 0;
  for (let first = 0; first < s.rows; first += blockSize) {
    const n = Math.min(blockSize, s.rows - first);
    const cells = valueRows(await proxy.GetValues(BigInt(first), BigInt(n)), types, positions, n);
    cells.forEach((values, i) => {
      const row: Row = { $row: first + i };
      values.forEach((x, c) => (row[`c${c}`] = cellText(types[c]!, x)));
      all.push(row);
    });
    ++calls;
  }
  const seconds = (performance.now() - start) / 1000;
  s.last = all;
  return { seconds, calls, rows: all.length };
}

function openJsonSocket(): Promise<WebSocket> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${location.host}/ws/test-rows`);
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error("The JSON socket did not open"));
  });
}

// The same rows as JSON over the test program's text socket, one request a block, made into
// the same row objects the table browser's source gives.
export async function readJson(blockSize: number): Promise<Timing> {
  const s = state!;
  const ws = await openJsonSocket();
  const replies: ((text: string) => void)[] = [];
  ws.onmessage = (e) => replies.shift()?.(e.data as string);
  const ask = (request: object) =>
    new Promise<string>((resolve) => {
      replies.push(resolve);
      ws.send(JSON.stringify(request));
    });
  const all: Row[] = [];
  let calls = 0;
  const start = performance.now();
  for (let first = 0; first < s.rows; first += blockSize) {
    const answer = JSON.parse(await ask({ rows: s.rows, seed: s.seed, first, count: blockSize })) as {
      rows?: [number, number, number, string, boolean][];
      error?: string;
    };
    if (!answer.rows) throw new Error(answer.error ?? "no rows");
    let r = first;
    for (const cells of answer.rows) {
      all.push({ $row: r++, c0: String(cells[0]), c1: String(cells[1]), c2: cells[2], c3: cells[3], c4: cells[4] });
    }
    ++calls;
  }
  const seconds = (performance.now() - start) / 1000;
  ws.close();
  s.last = all;
  return { seconds, calls, rows: all.length };
}

// The engines' generator (wyrand): draw k of a generator started at seed, computed directly.
const mask = (1n << 64n) - 1n;
function draw(seed: bigint, k: bigint): bigint {
  const st = (seed + (k + 1n) * 0xa0761d6478bd642fn) & mask;
  const r = st * (st ^ 0xe7037ed1a0b428dbn);
  return ((r >> 64n) ^ r) & mask;
}

// The rows of the last read against the generator: the first wrong one, or "".
export function checkLast(): string {
  const s = state!;
  if (s.last.length !== s.rows) return `${s.last.length} rows read of ${s.rows}`;
  const seed = BigInt(s.seed >>> 0);
  for (let row = 0; row < s.rows; ++row) {
    const k = BigInt(row) * 4n;
    const want = [
      String(row),
      String((draw(seed, k) * 1000000n) >> 64n),
      Number(draw(seed, k + 1n) >> 12n) * 2 ** -52,
      `t${(draw(seed, k + 2n) * 1000n) >> 64n}`,
      (draw(seed, k + 3n) & 1n) === 1n,
    ];
    const got = s.last[row]!;
    const cells = [got.c0, got.c1, got.c2, got.c3, got.c4];
    if (got.$row !== row || cells.some((c, i) => c !== want[i]))
      return `row ${row}: ${JSON.stringify(cells)} instead of ${JSON.stringify(want)}`;
  }
  s.last = [];
  return "";
}
