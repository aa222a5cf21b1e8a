import { describe, expect, it } from "vitest";

import { RESTRequestHeaderColumns, RESTRequestLinkColumns } from "../components/restclient/restclient";
import type { IQZWSDLAuthorization_Proxy } from "../generated/qz.http.rpc";
import { type TableColumn, tableCaptions } from "../wizards/steps";
import { Mode, ModeFields } from "./restservice/authorization";
import { RESTServiceParameterColumns } from "./restservice/restservice";
import { XSDFilesColumns } from "./xsdfiles/xsdfiles";

// The server's metadata captions none of these items' properties: each table shows the
// captions of the stored settings its columns hold (a collection item's name under "Name").
describe("the headers of the tables of the REST and XSD editors", () => {
  it.each([
    ["the REST service's parameters", RESTServiceParameterColumns, ["Name", "Тип данных параметра"]],
    ["the REST request's parameter links", RESTRequestLinkColumns, ["Name", "Имя поля"]],
    ["the REST request's custom headers", RESTRequestHeaderColumns, ["Name", "Значение заголовка"]],
    ["the XSD files", XSDFilesColumns, ["Расположения XSD-файлов"]],
  ] as [string, readonly TableColumn[], string[]][])("%s", (_, columns, expected) => {
    expect(tableCaptions(columns, undefined)).toEqual(expected);
    expect(tableCaptions(columns, new Map())).toEqual(expected);
  });
});

// The credential each field writes, found by recording the setter called.
async function written(mode: number, caption: string): Promise<string> {
  const field = ModeFields[mode]?.find((f) => f.caption === caption);
  if (!field) return "(no field)";
  let setter = "";
  const credentials = new Proxy({}, { get: (_t, name: string) => (name.startsWith("set_") ? async () => void (setter = name.slice(4)) : undefined) });
  const auth = new Proxy({}, { get: () => async () => credentials }) as unknown as IQZWSDLAuthorization_Proxy;
  await field.write(auth, "v");
  return setter;
}

describe("the captions of the authorisation's fields", () => {
  it.each([
    // The stored settings' captions.
    [Mode.namePass, "Имя пользователя", "UserName"],
    [Mode.oauth, "Токен OAuth", "Token"],
    [Mode.fileCert, "Сертификат пользователя", "SSLCert"],
    [Mode.fileCert, "Приватный ключ", "SSLKey"],
    // Stored encrypted, without a caption: the editor's own.
    [Mode.namePass, "Password", "Password"],
    [Mode.fileCert, "Private key password", "SSLKeyPassword"],
  ] as const)("mode %i: \"%s\" edits %s", async (mode, caption, setter) => {
    expect(await written(mode, caption)).toBe(setter);
  });
});
