// The client certificate from a store of the REST service's authorisation: the stores the
// server offers (by collection and name), the certificates of the chosen store with their
// subject, issuer, serial number and validity, and the one chosen. A store chosen is written at
// once, restorably (Cancel writes back the store the service had), so that its certificates can
// be listed; the certificate chosen is written with the editor's other changes at Finish.
import { Callout, HTMLSelect, HTMLTable, Radio, Spinner } from "@blueprintjs/core";
import { useCallback, useEffect, useState } from "react";

import { IQZRESTClientConnectionConfigurator_Proxy } from "../../generated/qz.connections.rpc";
import type { IQZCertificateStore_Proxy, IQZHTTPClientCertificateList_Proxy, IQZWSDLCertAuthCredentials_Proxy } from "../../generated/qz.http.rpc";
import { connectionAs } from "../../components/shared";
import { formatDateTime } from "../../propedit/formats";
import type { WizardScope } from "../../wizards/wizard";

// The caption of the credentials' stored store name.
const StoreCaption = "Имя хранилища сертификатов";

export const CertStoreTexts = {
  // The captions of the credentials' stored certificate and of its store's name.
  title: "Сертификат клиента для HTTP-аутентификации",
  store: StoreCaption,
  subject: "Subject",
  issuer: "Issuer",
  serial: "Serial number",
  start: "Valid from",
  expiry: "Expires",
  expired: "expired",
  none: "The store holds no client certificates",
  noCredentials: "The node is not a REST service connection",
  chosen: (subject: string) => `Client certificate: ${subject}`,
  // The change of the store chosen, named by the caption of the setting it writes.
  chosenStore: (store: string) => `${StoreCaption}: ${store}`,
} as const;

// TQZCertStoreCollection's captions when the server gives none.
const CollectionCaptions = ["Current user", "Local machine", "Service"];
const CollectionType = "QZ_HTTPClientCertificates.TQZCertStoreCollection";

export interface StoreEntry {
  readonly collection: number;
  readonly name: string;
  readonly caption: string;
  readonly proxy: IQZCertificateStore_Proxy;
}

export interface CertificateRow {
  readonly subject: string;
  readonly issuer: string;
  readonly serial: string;
  readonly start: string;
  readonly expiry: string;
  readonly expired: boolean;
}

export interface StoreCertificates {
  // The key of the store shown (collection and name), "" when none.
  readonly store: string;
  readonly rows: readonly CertificateRow[];
  readonly selected: number;
}

export const storeKey = (collection: number, name: string) => `${collection}\u0000${name}`;

async function credentials(scope: WizardScope): Promise<IQZWSDLCertAuthCredentials_Proxy | null> {
  const service = await connectionAs(scope, IQZRESTClientConnectionConfigurator_Proxy);
  const auth = service ? await service.get_ClientAuth() : null;
  return auth ? auth.get_CertCredentials() : null;
}

async function certificateList(scope: WizardScope): Promise<IQZHTTPClientCertificateList_Proxy> {
  const cred = await credentials(scope);
  const list = cred ? await cred.get_Certificates() : null;
  if (!list) throw new Error(CertStoreTexts.noCredentials);
  return list;
}

// The stores of every collection, each captioned with its collection and display name.
export async function readStores(scope: WizardScope): Promise<StoreEntry[]> {
  const cred = await credentials(scope);
  if (!cred) throw new Error(CertStoreTexts.noCredentials);
  const list = await cred.AvailableStores();
  const count = list ? await list.get_Count() : 0;
  const captions: readonly string[] = scope.enums ? await scope.enums.GetEnumDescs(CollectionType).catch(() => CollectionCaptions) : CollectionCaptions;
  const stores: StoreEntry[] = [];
  for (let i = 0; i < count; ++i) {
    const store = await list!.getItem(i);
    if (!store) continue;
    const [collection, name, display] = await Promise.all([store.get_StoreCollection(), store.get_Name(), store.get_DisplayName()]);
    stores.push({ collection, name, caption: `${captions[collection] ?? CollectionCaptions[collection] ?? String(collection)}: ${display || name}`, proxy: store });
  }
  return stores;
}

// The certificates of the store the service holds, and the one selected (-1: none).
export async function readCertificates(scope: WizardScope): Promise<StoreCertificates> {
  const list = await certificateList(scope);
  const store = await list.get_Store();
  const count = await list.get_Count();
  const rows: CertificateRow[] = [];
  for (let i = 0; i < count; ++i) {
    const c = await list.getItem(i);
    if (!c) continue;
    const [subject, issuer, serial, start, expiry, expired] = await Promise.all([
      c.get_Subject(),
      c.get_Issuer(),
      c.get_SerialNumber(),
      c.get_Start(),
      c.get_Expiry(),
      c.get_Expired(),
    ]);
    rows.push({ subject, issuer, serial, start: formatDateTime(start), expiry: formatDateTime(expiry), expired });
  }
  return { store: store ? storeKey(await store.get_StoreCollection(), await store.get_Name()) : "", rows, selected: await list.get_Selected() };
}

const StoreChange = "cert-store:store";
const SelectionChange = "cert-store:selected";

export function CertificateStorePanel({ scope }: { scope: WizardScope }) {
  const [stores, setStores] = useState<readonly StoreEntry[] | null>(null);
  const [shown, setShown] = useState<StoreCertificates | null>(null);
  // The certificate chosen and kept, not yet written.
  const [chosen, setChosen] = useState<number | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const fail = (e: unknown) => setError(e instanceof Error ? e.message : String(e));
  useEffect(() => {
    let alive = true;
    Promise.all([readStores(scope), readCertificates(scope)]).then(
      ([s, c]) => {
        if (!alive) return;
        setStores(s);
        setShown(c);
        setBusy(false);
      },
      (e: unknown) => {
        if (!alive) return;
        fail(e);
        setBusy(false);
      },
    );
    return () => {
      alive = false;
    };
  }, [scope]);

  const chooseStore = useCallback(
    (key: string) => {
      const store = stores?.find((s) => storeKey(s.collection, s.name) === key);
      if (!store) return;
      setBusy(true);
      setError(null);
      scope.session.keepChange(
        StoreChange,
        CertStoreTexts.chosenStore(store.caption),
        async () => (await certificateList(scope)).set_Store(store.proxy),
        async () => {
          const list = await certificateList(scope);
          const before = await list.get_Store();
          return before ? () => list.set_Store(before) : null;
        },
      );
      // A certificate chosen in the store shown before is not one of this store's.
      setChosen(null);
      scope.session
        .applyThen(() => readCertificates(scope), { restorable: true })
        .then(setShown, fail)
        .finally(() => setBusy(false));
    },
    [scope, stores],
  );

  const chooseCertificate = (index: number) => {
    const row = shown?.rows[index];
    if (!row) return;
    setChosen(index);
    scope.session.keepChange(SelectionChange, CertStoreTexts.chosen(row.subject), async () => (await certificateList(scope)).set_Selected(index));
  };

  const selected = chosen ?? shown?.selected ?? -1;
  return (
    <div className="cert-store">
      <h4 className="cert-store-title">{CertStoreTexts.title}</h4>
      {error && <Callout intent="danger" className="cert-store-error">{error}</Callout>}
      {stores && shown && (
        <label className="cert-store-store">
          {CertStoreTexts.store}{" "}
          <HTMLSelect
            aria-label={CertStoreTexts.store}
            value={shown.store}
            disabled={busy}
            onChange={(e) => chooseStore(e.currentTarget.value)}
            options={[
              ...(stores.some((s) => storeKey(s.collection, s.name) === shown.store) || shown.store === "" ? [] : [{ value: shown.store, label: shown.store.split("\u0000")[1] ?? "" }]),
              ...stores.map((s) => ({ value: storeKey(s.collection, s.name), label: s.caption })),
            ]}
          />
        </label>
      )}
      {busy && <Spinner size={16} />}
      {shown && !busy && shown.rows.length === 0 && <p className="cert-store-none">{CertStoreTexts.none}</p>}
      {shown && shown.rows.length > 0 && (
        <HTMLTable compact bordered className="cert-store-certificates">
          <thead>
            <tr>
              <th />
              <th>{CertStoreTexts.subject}</th>
              <th>{CertStoreTexts.issuer}</th>
              <th>{CertStoreTexts.serial}</th>
              <th>{CertStoreTexts.start}</th>
              <th>{CertStoreTexts.expiry}</th>
            </tr>
          </thead>
          <tbody>
            {shown.rows.map((r, i) => (
              <tr key={i} className={r.expired ? "cert-store-expired" : undefined}>
                <td>
                  <Radio checked={selected === i} disabled={busy} onChange={() => chooseCertificate(i)} aria-label={r.subject} />
                </td>
                <td>{r.subject}</td>
                <td>{r.issuer}</td>
                <td>{r.serial}</td>
                <td>{r.start}</td>
                <td>
                  {r.expiry}
                  {r.expired ? ` (${CertStoreTexts.expired})` : ""}
                </td>
              </tr>
            ))}
          </tbody>
        </HTMLTable>
      )}
    </div>
  );
}
