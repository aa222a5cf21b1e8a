import { describe, expect, it } from "vitest";

import type { WizardScope } from "../../wizards/wizard";
import { answeringDialogs, scopeWithStorage } from "../../testing/host_dialogs";
import { fieldsWithOptions } from "../../wizards/steps";
import type { IQZHTTPHeadersCollection_Proxy } from "../../generated/qz.http_client.rpc";
import { RowItem } from "../tables";
import { RESTRequestFields, RequestPort, ResponseStubFilter, headerItems, readHeaders, writeHeaders } from "./restclient";

// The request table a REST request receives (its columns), or none.
function scopeWith(inputs: string[], columns: string[] | Error): WizardScope {
  return {
    access: {
      inputs,
      inputTable: async () => {
        if (columns instanceof Error) throw columns;
        return { columnNames: columns };
      },
    },
  } as unknown as WizardScope;
}

describe("the REST request's message body column", () => {
  it.each([
    ["the request table's columns", [RequestPort], ["id", "body", "sum"], ["id", "body", "sum"]],
    ["no request port linked: none", [], ["id"], []],
    ["a request table that does not run: none", [RequestPort], new Error("the source failed"), []],
  ] as const)("is a combo over %s", async (_what, inputs, columns, options) => {
    const fields = await fieldsWithOptions(scopeWith([...inputs], columns instanceof Error ? columns : [...columns]), RESTRequestFields);
    const body = fields.find((f) => f.name === "MessageBodyColumn")!;
    expect([body.form, body.options]).toEqual(["combo", options]);
    expect(fields.find((f) => f.name === "ProduceErrorDescs")!.options).toBeUndefined();
  });
});

// The node's header collection as the server keeps it: names are unique and HTTP tokens, new
// headers get generated names.
function headers(initial: [string, string][]) {
  const items = initial.map(([name, value]) => ({ name, value }));
  let generated = 0;
  const proxy = (item: { name: string; value: string }) => ({
    get_Name: async () => item.name,
    set_Name: async (name: string) => {
      if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(name)) throw new Error(`Invalid ${name} header name`);
      if (items.some((other) => other !== item && other.name.toLowerCase() === name.toLowerCase())) throw new Error(`"${name}" already exists`);
      item.name = name;
    },
    get_HeaderValue: async () => item.value,
    set_HeaderValue: async (value: string) => {
      item.value = value;
    },
  });
  const collection = {
    get_Count: async () => items.length,
    getItem: async (i: number) => (items[i] ? proxy(items[i]!) : null),
    AddHeaderItem: async () => {
      const item = { name: `header${++generated}`, value: "" };
      items.push(item);
      return proxy(item);
    },
    Delete: async (i: number) => {
      items.splice(i, 1);
    },
  } as unknown as IQZHTTPHeadersCollection_Proxy;
  return { items, collection };
}

describe("the REST request's custom headers", () => {
  it("are read as rows of names and values", async () => {
    const { collection } = headers([
      ["X-Trace", "abc"],
      ["Accept-Language", "nb"],
    ]);
    expect(await readHeaders(headerItems(collection))).toEqual([
      { name: "X-Trace", value: "abc", [RowItem]: 0 },
      { name: "Accept-Language", value: "nb", [RowItem]: 1 },
    ]);
    expect(await readHeaders(headerItems(null))).toEqual([]);
  });

  it.each([
    ["one added", [["X-Trace", "abc"]], [{ name: "X-Trace", value: "abc" }, { name: "X-Key", value: "k1" }], [["X-Trace", "abc"], ["X-Key", "k1"]]],
    ["a value edited", [["X-Trace", "abc"]], [{ name: "X-Trace", value: "xyz", [RowItem]: 0 }], [["X-Trace", "xyz"]]],
    ["one removed", [["X-Trace", "abc"], ["X-Key", "k1"]], [{ name: "X-Key", value: "k1", [RowItem]: 1 }], [["X-Key", "k1"]]],
    ["two that swap their names", [["A", "1"], ["B", "2"]], [{ name: "B", value: "1", [RowItem]: 0 }, { name: "A", value: "2", [RowItem]: 1 }], [["B", "1"], ["A", "2"]]],
    ["a name with blanks around it", [], [{ name: " X-Key ", value: "k" }], [["X-Key", "k"]]],
    ["all removed", [["A", "1"]], [], []],
  ] as const)("are written whole: %s", async (_what, before, rows, after) => {
    const { items, collection } = headers(before.map(([n, v]) => [n, v]));
    await writeHeaders(headerItems(collection)!, rows);
    expect(items.map((i) => [i.name, i.value])).toEqual(after);
  });

  it("a name that is no HTTP token is refused with the server's text", async () => {
    const { collection } = headers([]);
    await expect(writeHeaders(headerItems(collection)!, [{ name: "X Key", value: "v" }])).rejects.toThrow("Invalid X Key header name");
  });
});

describe("the REST request's response stub and dump folder", () => {
  it.each([
    ["starts in the package's file storage", "/work/pkg/files", "answer.json", "answer.json"],
    ["starts anywhere when the package has no storage yet", null, "/tmp/answer.json", "/tmp/answer.json"],
    ["a cancelled dialog gives nothing", "/work/pkg/files", "", null],
  ] as const)("is chosen in the host's open dialog, which %s", async (_what, folder, answer, chosen) => {
    const dialogs = answeringDialogs(answer);
    try {
      const fields = await fieldsWithOptions(scopeWithStorage(folder), RESTRequestFields);
      const stub = fields.find((f) => f.name === "ResponseStub")!;
      expect(stub.form).toBe("trigger");
      expect(await stub.onTrigger!()).toBe(chosen);
      expect(dialogs.asked.open).toEqual([["", ResponseStubFilter, 1, folder ?? "", 0]]);
    } finally {
      dialogs.remove();
    }
  });

  it.each([
    ["starts in the package's file storage", "/work/pkg/files", "", "dumps", "dumps"],
    ["presets the folder the field holds", "/work/pkg/files", "old/dumps", "new", "new"],
    ["starts anywhere when the package has no storage yet", null, "", "/tmp/dumps", "/tmp/dumps"],
    ["a cancelled dialog gives nothing", "/work/pkg/files", "dumps", "", null],
  ] as const)("is chosen in the host's folder dialog, which %s", async (_what, folder, current, answer, chosen) => {
    const dialogs = answeringDialogs(answer);
    try {
      const fields = await fieldsWithOptions(scopeWithStorage(folder), RESTRequestFields);
      const dump = fields.find((f) => f.name === "DumpRequestFolder")!;
      expect(dump.form).toBe("trigger");
      expect(await dump.onTrigger!(current)).toBe(chosen);
      expect(dialogs.asked).toEqual({ open: [], save: [], folder: [[current, folder ?? ""]] });
    } finally {
      dialogs.remove();
    }
  });
});
