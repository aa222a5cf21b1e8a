import { describe, expect, it } from "vitest";

import { NullGuid } from "../../rpc/proxy";
import { guidToBytes } from "../../rpc/wire";
import { leadingGuid, removableInputs } from "./coluniondata";

describe("the leading input's choice", () => {
  const picked = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  it.each([
    ["cleared", "", NullGuid],
    ["picked", picked, picked],
  ])("writes a GUID the wire takes when %s", (_, option, written) => {
    expect(leadingGuid(option)).toBe(written);
    expect(() => guidToBytes(leadingGuid(option))).not.toThrow();
  });
});

describe("the inputs a user may remove", () => {
  const named = (...names: string[]) => names.map((name) => ({ name }));
  it.each([
    ["the node's own", named("MainDataSource", "JoinedDataSource"), [false, false]],
    ["a variables input added", named("MainDataSource", "JoinedDataSource", "JoinedVariables"), [false, false, true]],
    ["two of each added", named("MainDataSource", "JoinedDataSource", "JoinedDataSource_2", "JoinedDataSource_3", "JoinedVariables", "JoinedVariables_2"), [false, false, true, true, true, true]],
  ])("%s", (_, inputs, expected) => {
    expect(removableInputs(inputs)).toEqual(expected);
  });
});
