import { describe, expect, it } from "vitest";
import { IBProtocol, joinIBPath, splitIBPath } from "./ibpath";

describe("the InterBase path form", () => {
  it.each([
    ["localhost/3050:/var/db/x.fdb", { server: "localhost", port: "3050", protocol: IBProtocol.TCP, file: "/var/db/x.fdb" }],
    ["db1:C:\\data\\sales.old.fdb", { server: "db1", port: "", protocol: IBProtocol.TCP, file: "C:\\data\\sales.old.fdb" }],
    ["C:\\db\\a.gdb", { server: "", port: "", protocol: IBProtocol.TCP, file: "C:\\db\\a.gdb" }],
    ["/var/db/x.fdb", { server: "", port: "", protocol: IBProtocol.TCP, file: "/var/db/x.fdb" }],
    ["\\\\srv\\C:\\db\\a.gdb", { server: "srv", port: "", protocol: IBProtocol.NamedPipes, file: "C:\\db\\a.gdb" }],
    ["srv@vol:db", { server: "srv", port: "", protocol: IBProtocol.SPX, file: "vol:db" }],
  ])("splits %s and puts it together again", (text, parts) => {
    expect(splitIBPath(text)).toEqual(parts);
    expect(joinIBPath(parts)).toBe(text);
  });
  it.each([
    [{ server: " ", port: "3050", protocol: IBProtocol.TCP, file: "x.fdb" }, "x.fdb"],
    [{ server: "srv", port: "3050", protocol: IBProtocol.SPX, file: "db" }, "srv@db"],
    [{ server: "srv", port: "3050", protocol: IBProtocol.NamedPipes, file: "a.gdb" }, "\\\\srv\\a.gdb"],
    [{ server: "srv", port: " ", protocol: IBProtocol.TCP, file: "/a.fdb" }, "srv:/a.fdb"],
  ])("puts %j together as %s", (parts, text) => {
    expect(joinIBPath(parts)).toBe(text);
  });
});
