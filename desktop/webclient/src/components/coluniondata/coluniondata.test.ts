import { describe, expect, it } from "vitest";

import { NullGuid } from "../../rpc/proxy";
import { guidToBytes } from "../../rpc/wire";
import { leadingGuid, removableInput } from "./coluniondata";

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
  it.each([
    ["MainDataSource", false],
    ["JoinedDataSource", true],
    ["JoinedDataSource_2", true],
    ["JoinedVariables", true],
    ["JoinedVariables_2", true],
  ])("%s: %s", (name, removable) => {
    expect(removableInput(name)).toBe(removable);
  });
});
