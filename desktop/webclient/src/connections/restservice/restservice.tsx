// The REST service connection's editor: the service's address (and whether the requests leave
// its query string out), method, content types, time-outs and certificate check, its declared
// request parameters as a table (name and data type), and the authorisation (its mode and the
// credentials of that mode; secrets are never read back; authorization.tsx). The Test step
// opens a connection to the service's host (and for https completes the TLS handshake) with
// the settings as the editor holds them (Cancel puts back the settings it wrote for the test),
// and shows that it succeeded or the server's text of its failure.
import { Checkbox } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { IQZGetRequestParamItem_Proxy, IQZRESTClientConnectionConfigurator_Proxy } from "../../generated/qz.connections.rpc";
import { connectionAs } from "../../components/shared";
import { type RowCollection, readRows, text, writeRows } from "../../components/tables";
import { PropertyGrid } from "../../propinspector/PropertyGrid";
import type { InspectorProperty } from "../../propinspector/properties";
import type { PropertySource } from "../../propinspector/source";
import { type TableColumn, columnDefinitionsStep, doneStep } from "../../wizards/steps";
import { connectionTestStep, testEditedConnection } from "../test_step";
import { authorizationStep } from "./authorization";
import type { WizardScope, WizardStep, WizardVendor } from "../../wizards/wizard";

// The REST service connection node's vendor GUID (IQZRESTClientConnectionComponentVendor).
export const RESTServiceVendorGuid = "{5F46899D-1A50-43A6-9CE9-812361982064}";

// TQZDataType: a new parameter is a text.
const StringType = 5;

export const RESTServiceTexts = {
  service: "Service",
  parameters: "Параметры запроса",
  removeQuery: "Удалять параметры запроса из URL",
  noService: "The node is not a REST service connection",
} as const;

const URLSetting = "URL";

// The property metadata gives the connection's settings no captions: they show under the
// captions of the connection's stored settings (and so do the parameters' columns).
export const RESTServiceFields = [
  { name: "URL", caption: "URL сервиса" },
  { name: "Verb", caption: "Метод" },
  { name: "RequestContentType", caption: "Content-Type запроса" },
  { name: "ResponseContentType", caption: "Допустимый Content-Type ответа" },
  { name: "TimeOut", caption: "Тайм-аут подключения" },
  { name: "ExchangeTimeOut", caption: "Тайм-аут обмена данными" },
  { name: "IgnoreCertificateErrors", caption: "Игнорировать ошибки проверки SSL сертификата" },
] as const;

// The removal of the URL's query string as the editor keeps it (written through the service's
// configurator with the other kept changes, in their order).
export interface QueryRemoval {
  // The kept value, else the service's.
  shown(): Promise<boolean>;
  keep(value: boolean): void;
}

const RemovalKey = "service:remove-query-string";

function queryRemoval(scope: WizardScope): QueryRemoval {
  let kept: boolean | undefined;
  const configurator = () => connectionAs(scope, IQZRESTClientConnectionConfigurator_Proxy);
  return {
    shown: async () => {
      if (kept !== undefined) return kept;
      const service = await configurator();
      return service ? service.get_RemoveURLQueryString() : false;
    },
    keep: (value) => {
      kept = value;
      scope.session.keepChange(RemovalKey, RESTServiceTexts.removeQuery, async () => {
        const service = await configurator();
        if (!service) throw new Error(RESTServiceTexts.noService);
        await service.set_RemoveURLQueryString(value);
      });
    },
  };
}

// The service's settings as its editor keeps them. The server clears the removal of the query
// string whenever it takes a new URL; the editor does the same as the URL is changed, so that
// the switch shows what the service will hold, and a switch checked again is kept after the URL
// (the kept changes are written in their order) and holds.
export function serviceSettings(source: PropertySource, removal: QueryRemoval): PropertySource {
  return {
    editor: source.editor,
    path: source.path,
    ...(source.bindings ? { bindings: source.bindings } : {}),
    read: (p) => source.read(p),
    write: async (p, value) => {
      await source.write(p, value);
      if (p.name !== URLSetting || typeof value !== "string") return;
      const taken = await source.read(p);
      if (value.trim() === String(taken ?? "").trim()) return;
      if (await removal.shown()) removal.keep(false);
    },
    child: (p) => source.child(p),
    ...(source.kept ? { kept: (p: InspectorProperty) => source.kept!(p) } : {}),
    ...(source.refusal ? { refusal: (p: InspectorProperty) => source.refusal!(p) } : {}),
    ...(source.subscribe ? { subscribe: (l: Parameters<NonNullable<PropertySource["subscribe"]>>[0]) => source.subscribe!(l) } : {}),
  };
}

function RemovalCheck({ scope, removal }: { scope: WizardScope; removal: QueryRemoval }) {
  const [value, setValue] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    const update = () =>
      void removal.shown().then(
        (v) => alive && setValue(v),
        (e: unknown) => alive && setError(e instanceof Error ? e.message : String(e)),
      );
    update();
    const off = scope.session.subscribe(update);
    return () => {
      alive = false;
      off();
    };
  }, [scope, removal]);
  return (
    <div className="restservice-remove-query">
      <Checkbox label={RESTServiceTexts.removeQuery} checked={value ?? false} disabled={value === null} onChange={(e) => removal.keep(e.currentTarget.checked)} />
      {error && <div className="inspector-error">{error}</div>}
    </div>
  );
}

// One wrapper per wizard (the grid reads its rows again for a new source).
const wrapped = new WeakMap<WizardScope, { settings: PropertySource; removal: QueryRemoval }>();
function serviceStep(): WizardStep {
  const of = (scope: WizardScope) => {
    let w = wrapped.get(scope);
    if (!w) {
      const removal = queryRemoval(scope);
      wrapped.set(scope, (w = { settings: serviceSettings(scope.settings, removal), removal }));
    }
    return w;
  };
  return {
    id: "service",
    title: RESTServiceTexts.service,
    render: (scope) => (
      <>
        <PropertyGrid source={of(scope).settings} enums={scope.enums} fields={RESTServiceFields} />
        <RemovalCheck scope={scope} removal={of(scope).removal} />
      </>
    ),
  };
}

async function parameters(scope: WizardScope): Promise<RowCollection<IQZGetRequestParamItem_Proxy> | null> {
  const service = await connectionAs(scope, IQZRESTClientConnectionConfigurator_Proxy);
  const params = service ? await service.get_Params() : null;
  if (!params) return null;
  return {
    count: () => params.get_Count(),
    item: (i) => params.getItem(i),
    add: () => params.get_Add(),
    remove: (i) => params.Delete(i),
  };
}

// Tests the connection with the settings changed in the editor (testEditedConnection).
export async function testService(scope: WizardScope): Promise<void> {
  await testEditedConnection(scope, RESTServiceTexts.noService);
}

// The captions of the data types, by ordinal.
async function dataTypes(scope: WizardScope): Promise<readonly string[]> {
  return scope.enums ? scope.enums.GetEnumDescs("QZ_Types.TQZDataType") : [];
}

// A parameter's name (the collection item's own, captioned as every item's name) and data type.
export const RESTServiceParameterColumns: readonly TableColumn[] = [
  { key: "name", caption: "Name", kind: "string" },
  { key: "type", caption: "Тип данных параметра", kind: "enum", form: "combo", optionsOf: dataTypes },
];

export const RESTServiceWizard: WizardVendor = {
  steps: () => [
    serviceStep(),
    columnDefinitionsStep({
      id: "parameters",
      title: RESTServiceTexts.parameters,
      columns: RESTServiceParameterColumns,
      blank: { name: "", type: StringType },
      read: async (scope) => readRows(await parameters(scope), async (p) => ({ name: await p.get_Name(), type: await p.get_DataType() })),
      write: async (scope, rows) => {
        const items = await parameters(scope);
        if (!items) throw new Error(RESTServiceTexts.noService);
        await writeRows(
          items,
          rows,
          async (p, row) => {
            await p.set_Name(text(row, "name"));
            await p.set_DataType(Number(row.type ?? StringType));
          },
          { afresh: true },
        );
      },
    }),
    authorizationStep(),
    connectionTestStep({ className: "restservice-test", run: testService }),
    doneStep(),
  ],
};
