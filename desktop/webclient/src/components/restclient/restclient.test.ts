import { describe, expect, it } from "vitest";

import type { WizardScope } from "../../wizards/wizard";
import { fieldsWithOptions } from "../../wizards/steps";
import { RESTRequestFields, RequestPort } from "./restclient";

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
