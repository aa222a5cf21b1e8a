// The REST service's authorisation as its editor edits it: the mode, and the credentials of the
// mode shown (the user name and password; the OAuth token; the client certificate from a
// store; the certificate and key files of the package's storage, typed or picked in the host's
// open dialog, and the key's password). The authorisation is a child element of the service's
// settings, edited through the service's own authorisation object; each value is kept and
// written with the editor's other changes at Finish. Secrets (the password, the token, the
// key's password) are never read back.
import { Callout, HTMLTable, Spinner } from "@blueprintjs/core";
import { useEffect, useReducer, useState } from "react";

import { chooseFile, fileFilter, SSLFileMasks, storageFolder } from "../../app/dialogs";
import { IQZRESTClientConnectionConfigurator_Proxy } from "../../generated/qz.connections.rpc";
import type { IQZWSDLAuthorization_Proxy } from "../../generated/qz.http.rpc";
import { connectionAs, keptStepState } from "../../components/shared";
import { PropertyEditor } from "../../propedit/PropertyEditor";
import type { EditorValue } from "../../propedit/formats";
import type { WizardScope, WizardStep } from "../../wizards/wizard";
import { CertificateStorePanel } from "./cert_store";

// The fields' captions are those of the authorisation's stored settings (the mode's is the
// type caption of its enumeration); a secret is stored encrypted, without a caption, and shows
// under the editor's own.
export const AuthorizationTexts = {
  title: "Аутентификация для выполнения запроса",
  mode: "Authentication Type",
  userName: "Имя пользователя",
  password: "Password",
  token: "Токен OAuth",
  certFile: "Сертификат пользователя",
  keyFile: "Приватный ключ",
  keyPassword: "Private key password",
  noService: "The node is not a REST service connection",
} as const;

// TQZWSDLAuthorizationMode's captions when the server gives none.
export const ModeCaptions = ["Not required", "Username and password", "OAuth token", "Client certificate from storage", "Client certificate files"];
const ModeType = "QZ_WSDLAuthorization.TQZWSDLAuthorizationMode";
export const Mode = { absent: 0, namePass: 1, oauth: 2, cert: 3, fileCert: 4 } as const;

// A value of the authorisation: how it is read (null: a secret, never read back) and written.
interface AuthField {
  readonly key: string;
  readonly caption: string;
  readonly secret?: boolean;
  // A file of the package's storage, picked in the host's open dialog.
  readonly file?: boolean;
  read?(auth: IQZWSDLAuthorization_Proxy): Promise<string>;
  write(auth: IQZWSDLAuthorization_Proxy, value: string): Promise<void>;
}

async function namePass(auth: IQZWSDLAuthorization_Proxy) {
  const c = await auth.get_NamePassCredentials();
  if (!c) throw new Error(AuthorizationTexts.noService);
  return c;
}
async function oauth(auth: IQZWSDLAuthorization_Proxy) {
  const c = await auth.get_OAuthCredentials();
  if (!c) throw new Error(AuthorizationTexts.noService);
  return c;
}
async function certFiles(auth: IQZWSDLAuthorization_Proxy) {
  const c = await auth.get_CertFileCredentials();
  if (!c) throw new Error(AuthorizationTexts.noService);
  return c;
}

// The fields of each mode, in the order they are written.
export const ModeFields: Readonly<Record<number, readonly AuthField[]>> = {
  [Mode.namePass]: [
    { key: "username", caption: AuthorizationTexts.userName, read: async (a) => (await namePass(a)).get_UserName(), write: async (a, v) => (await namePass(a)).set_UserName(v) },
    { key: "password", caption: AuthorizationTexts.password, secret: true, write: async (a, v) => (await namePass(a)).set_Password(v) },
  ],
  [Mode.oauth]: [{ key: "token", caption: AuthorizationTexts.token, secret: true, write: async (a, v) => (await oauth(a)).set_Token(v) }],
  [Mode.fileCert]: [
    { key: "sslcert", caption: AuthorizationTexts.certFile, file: true, read: async (a) => (await certFiles(a)).get_SSLCert(), write: async (a, v) => (await certFiles(a)).set_SSLCert(v) },
    { key: "sslkey", caption: AuthorizationTexts.keyFile, file: true, read: async (a) => (await certFiles(a)).get_SSLKey(), write: async (a, v) => (await certFiles(a)).set_SSLKey(v) },
    { key: "sslkeypassword", caption: AuthorizationTexts.keyPassword, secret: true, write: async (a, v) => (await certFiles(a)).set_SSLKeyPassword(v) },
  ],
};

async function authorizationOf(scope: WizardScope): Promise<IQZWSDLAuthorization_Proxy> {
  const service = await connectionAs(scope, IQZRESTClientConnectionConfigurator_Proxy);
  const auth = service ? await service.get_ClientAuth() : null;
  if (!auth) throw new Error(AuthorizationTexts.noService);
  return auth;
}

// A certificate or key file chosen in the host's open dialog (the current one preset), which
// starts in the package's file storage and offers the name relative to it.
export async function chooseCertificateFile(scope: WizardScope, current = ""): Promise<string | null> {
  const service = await connectionAs(scope, IQZRESTClientConnectionConfigurator_Proxy);
  if (!service) throw new Error(AuthorizationTexts.noService);
  return chooseFile(current, fileFilter(SSLFileMasks), await storageFolder(await service.get_RootFileStorage()));
}

// What the service holds: the mode and the values that are read back.
interface Held {
  readonly mode: number;
  readonly values: ReadonlyMap<string, string>;
}

async function readHeld(scope: WizardScope): Promise<Held> {
  const auth = await authorizationOf(scope);
  const values = new Map<string, string>();
  for (const fields of Object.values(ModeFields)) for (const f of fields) if (f.read) values.set(f.key, await f.read(auth));
  return { mode: await auth.get_Mode(), values };
}

const changeKey = (key: string) => `authorization:${key}`;

function AuthorizationPanel({ scope }: { scope: WizardScope }) {
  const [held, setHeld] = useState<Held | null>(null);
  const [captions, setCaptions] = useState<readonly string[]>(ModeCaptions);
  const [error, setError] = useState<string | null>(null);
  const [, heard] = useReducer((n: number) => n + 1, 0);
  // The values kept by this editor, not yet written (found again when the step shows again).
  const kept = keptStepState(scope, "authorization", () => new Map<string, EditorValue>());
  useEffect(() => {
    let alive = true;
    const read = () =>
      void readHeld(scope).then(
        (h) => alive && setHeld(h),
        (e: unknown) => alive && setError(e instanceof Error ? e.message : String(e)),
      );
    read();
    if (scope.enums)
      void scope.enums.GetEnumDescs(ModeType).then(
        (c) => alive && c.length === ModeCaptions.length && setCaptions(c),
        () => undefined,
      );
    // Written (a preview, a test): what the service holds now.
    const off = scope.session.subscribe((change) => {
      if (change === "applied") read();
      heard();
    });
    return () => {
      alive = false;
      off();
    };
  }, [scope]);
  if (error) return <Callout intent="danger">{error}</Callout>;
  if (!held) return <Spinner size={24} />;

  const keep = (key: string, caption: string, value: EditorValue, write: (auth: IQZWSDLAuthorization_Proxy) => Promise<void>) => {
    kept.set(key, value);
    scope.session.keepChange(changeKey(key), `${AuthorizationTexts.title} / ${caption}`, async () => write(await authorizationOf(scope)));
    heard();
  };
  const mode = Number(kept.get("mode") ?? held.mode);
  return (
    <HTMLTable compact bordered className="prop-table restservice-authorization">
      <tbody>
        <tr>
          <th>{AuthorizationTexts.mode}</th>
          <td>
            <PropertyEditor
              kind="enum"
              form="combo"
              value={mode}
              options={captions}
              label={AuthorizationTexts.mode}
              commit={(v) => keep("mode", AuthorizationTexts.mode, v, (a) => a.set_Mode(Number(v)))}
              fail={setError}
            />
          </td>
        </tr>
        {(ModeFields[mode] ?? []).map((f) => (
          <tr key={f.key}>
            <th>{f.caption}</th>
            <td>
              <PropertyEditor
                kind="string"
                form={f.secret ? "password" : f.file ? "trigger" : "field"}
                value={f.secret ? null : ((kept.get(f.key) as string | undefined) ?? held.values.get(f.key) ?? "")}
                label={f.caption}
                onTrigger={f.file ? (current) => chooseCertificateFile(scope, current) : undefined}
                commit={(v) => keep(f.key, f.caption, v, (a) => f.write(a, String(v)))}
                fail={setError}
              />
            </td>
          </tr>
        ))}
        {mode === Mode.cert && (
          <tr>
            <td colSpan={2}>
              <CertificateStorePanel scope={scope} />
            </td>
          </tr>
        )}
      </tbody>
    </HTMLTable>
  );
}

export function authorizationStep(): WizardStep {
  return { id: "authorization", title: AuthorizationTexts.title, render: (scope) => <AuthorizationPanel scope={scope} /> };
}
