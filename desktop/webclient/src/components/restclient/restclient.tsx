// The REST request node's editor: the REST service connection linked to it (its editor opened
// over this one), the request's settings (the message body's column one of the request
// table's, as the links' columns; the request dump and the response stub), and the parameter
// links as a table: each parameter of the service takes its value from a column of the request
// table (GET and DELETE). The parameters offered are the linked service's, the columns those
// the request table receives; and the custom headers sent with every request as a table of
// names and values.
import { IQZGetRequestParamsCollection_Proxy } from "../../generated/qz.connections.rpc";
import {
  type IQZHTTPHeaderItem_Proxy,
  type IQZHTTPHeadersCollection_Proxy,
  IQZGetRequestParamLink_Proxy,
  IQZRESTClient_Proxy,
  IQZWSDLRequestDebug_Proxy,
} from "../../generated/qz.http_client.rpc";
import { chooseFile, chooseFolder, storageFolder } from "../../app/dialogs";
import type { TableColumn, TableRow } from "../../wizards/steps";
import { type StepField, columnDefinitionsStep, connectionStep, doneStep, genericComponentStep, propertiesStep } from "../../wizards/steps";
import type { WizardScope, WizardVendor } from "../../wizards/wizard";
import { settingsObject } from "../shared";
import { type RowCollection, customCollection, readRows, text, writeRows } from "../tables";

// The REST request kind's vendor GUID (IQZRESTClientComponentVendor).
export const RESTClientVendorGuid = "{BFBD85ED-A8EE-4A28-AAC5-83851227814B}";
export const ConnectionPort = "RESTClientConnection";
export const RequestPort = "RequestDataSource";

export const RESTClientTexts = {
  connection: "Connection",
  request: "Request",
  parameters: "Связи данных для GET запроса",
  headers: "Пользовательские заголовки",
  all: "All settings",
  noRequest: "The node is not a REST request",
} as const;

async function links(scope: WizardScope) {
  const engine = await settingsObject(scope, IQZRESTClient_Proxy);
  return customCollection(engine ? await engine.get_RequestParamLinks() : null, IQZGetRequestParamLink_Proxy);
}

// The names of the linked service's parameters.
async function serviceParameters(scope: WizardScope): Promise<string[]> {
  const engine = await settingsObject(scope, IQZRESTClient_Proxy);
  const connection = engine ? await engine.get_RESTClientConnection() : null;
  const list = connection ? await connection.get_Params() : null;
  const params = list ? await list.$queryInterface(IQZGetRequestParamsCollection_Proxy) : null;
  const names: string[] = [];
  const count = params ? await params.get_Count() : 0;
  for (let i = 0; i < count; ++i) {
    const item = await params!.getItem(i);
    if (item) names.push(await item.get_Name());
  }
  return names;
}

// The columns of the request table (its source run or not: none then).
async function requestColumns(scope: WizardScope): Promise<string[]> {
  if (!scope.access.inputs.includes(RequestPort)) return [];
  const table = await scope.access.inputTable(RequestPort).catch(() => null);
  return table ? [...table.columnNames] : [];
}

// The node's custom headers as rows (name, value).
export function headerItems(headers: IQZHTTPHeadersCollection_Proxy | null): RowCollection<IQZHTTPHeaderItem_Proxy> | null {
  if (!headers) return null;
  return {
    count: () => headers.get_Count(),
    item: (i) => headers.getItem(i),
    add: () => headers.AddHeaderItem(),
    remove: (i) => headers.Delete(i),
  };
}

async function customHeaders(scope: WizardScope): Promise<RowCollection<IQZHTTPHeaderItem_Proxy> | null> {
  const engine = await settingsObject(scope, IQZRESTClient_Proxy);
  const configurator = engine ? await engine.get_CustomHeadersConfigurator() : null;
  return headerItems(configurator ? await configurator.get_CustomHeaders() : null);
}

export function readHeaders(items: RowCollection<IQZHTTPHeaderItem_Proxy> | null): Promise<TableRow[]> {
  return readRows(items, async (h) => ({ name: await h.get_Name(), value: await h.get_HeaderValue() }));
}

// The rows become the headers: names are unique, so every header goes first and the rows are
// added afresh (two headers that swapped their names are not refused half-way). A name that is
// no HTTP token is refused by the server with its text.
export async function writeHeaders(items: RowCollection<IQZHTTPHeaderItem_Proxy>, rows: readonly TableRow[]): Promise<void> {
  await writeRows(
    items,
    rows,
    async (h, row) => {
      await h.set_Name(text(row, "name").trim());
      await h.set_HeaderValue(text(row, "value"));
    },
    { afresh: true },
  );
}

// The node's object of the request dump and response stub settings.
export const RequestDebugGroup = "RequestDebug";
export const ResponseStubFilter = "All files (*.*)|*.*";

// The folder of the package's file storage (none: the package has no storage yet).
async function debugStorageFolder(scope: WizardScope): Promise<string> {
  const debug = await settingsObject(scope, IQZWSDLRequestDebug_Proxy);
  return storageFolder(debug ? await debug.get_RootFileStorage() : null);
}

// The stub file chosen in the host's open dialog (the current one preset), which starts in
// the package's file storage and offers the name relative to it.
export async function chooseResponseStub(scope: WizardScope, current = ""): Promise<string | null> {
  return chooseFile(current, ResponseStubFilter, await debugStorageFolder(scope));
}

// The dump folder chosen in the host's folder dialog: the current one preset, or the
// package's file storage, and the folder offered relative to it.
export async function chooseDumpFolder(scope: WizardScope, current = ""): Promise<string | null> {
  return chooseFolder(current, await debugStorageFolder(scope));
}

// The request's settings: the column of the request body chosen among the request table's;
// the dump of every request into a folder of the package's file storage and the answer taken
// from a file of it instead of the service (the node keeps these on its request-debug object).
// The property metadata gives them no captions: they show under the captions of the node's
// stored settings.
export const RESTRequestFields: readonly StepField[] = [
  { name: "MessageBodyColumn", caption: "Поле с телом сообщения", form: "combo", optionsOf: requestColumns },
  { name: "ProduceErrorDescs", caption: "Развернутое описание кодов завершения" },
  { name: "DumpRequest", group: RequestDebugGroup, caption: "Сохранять текст запроса в папку" },
  { name: "DumpRequestFolder", group: RequestDebugGroup, caption: "Папка на диске для сохранения запросов", form: "trigger", triggerOf: chooseDumpFolder },
  { name: "UseResponseStub", group: RequestDebugGroup, caption: "Имитировать запрос, в качестве ответа подставить файл" },
  { name: "ResponseStub", group: RequestDebugGroup, caption: "Имя файла, подставляемого в качестве ответа", form: "trigger", triggerOf: chooseResponseStub },
];

// The parameter links' columns and the custom headers', under the captions of the node's
// stored settings: a link is named by its parameter and a header by its name (each a
// collection item's own name, captioned as every item's name).
export const RESTRequestLinkColumns: readonly TableColumn[] = [
  { key: "param", caption: "Name", kind: "string", form: "combo", optionsOf: serviceParameters },
  { key: "column", caption: "Имя поля", kind: "string", form: "combo", optionsOf: requestColumns },
];
export const RESTRequestHeaderColumns: readonly TableColumn[] = [
  { key: "name", caption: "Name", kind: "string" },
  { key: "value", caption: "Значение заголовка", kind: "string" },
];

export const RESTClientWizard: WizardVendor = {
  steps: () => [
    connectionStep({ port: ConnectionPort, title: RESTClientTexts.connection }),
    propertiesStep({ id: "request", title: RESTClientTexts.request, fields: RESTRequestFields }),
    columnDefinitionsStep({
      id: "parameters",
      title: RESTClientTexts.parameters,
      columns: RESTRequestLinkColumns,
      blank: { param: "", column: "" },
      read: async (scope) => readRows(await links(scope), async (l) => ({ param: await l.get_ParamName(), column: await l.get_ColumnName() })),
      write: async (scope, rows) => {
        const items = await links(scope);
        if (!items) throw new Error(RESTClientTexts.noRequest);
        await writeRows(
          items,
          rows,
          async (l, row) => {
            await l.set_ParamName(text(row, "param"));
            await l.set_ColumnName(text(row, "column"));
          },
          { afresh: true },
        );
      },
    }),
    columnDefinitionsStep({
      id: "headers",
      title: RESTClientTexts.headers,
      columns: RESTRequestHeaderColumns,
      blank: { name: "", value: "" },
      read: async (scope) => readHeaders(await customHeaders(scope)),
      write: async (scope, rows) => {
        const items = await customHeaders(scope);
        if (!items) throw new Error(RESTClientTexts.noRequest);
        await writeHeaders(items, rows);
      },
    }),
    genericComponentStep(RESTClientTexts.all),
    doneStep(),
  ],
};
