import { afterEach, describe, expect, it } from "vitest";

import { XsdFileFilter, chooseSchemaFile } from "./datatotree";

const page = globalThis as { external?: unknown };

describe("choosing the schema file", () => {
  afterEach(() => {
    delete page.external;
  });
  it("asks the host's open dialog for an XSD file, from the name given; a cancel or no host gives none", async () => {
    const asked: unknown[][] = [];
    let answer = "/data/orders.xsd";
    page.external = {
      Transport: { Socket: { path: "/ws" } },
      Dialogs: { OpenDialogAsync: async (...args: unknown[]) => (asked.push(args), answer) },
    };
    expect(await chooseSchemaFile("schemas/old.xsd")).toBe("/data/orders.xsd");
    expect(asked[0]).toEqual(["schemas/old.xsd", XsdFileFilter, 1, "", 0]);
    expect(XsdFileFilter.split("|").slice(0, 2)).toEqual(["XML schemas (*.xsd)", "*.xsd"]);
    answer = "";
    expect(await chooseSchemaFile("")).toBeNull();
    delete page.external;
    expect(await chooseSchemaFile("")).toBeNull();
  });
});
