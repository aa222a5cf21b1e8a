import { describe, expect, it } from "vitest";

import { fileFilter, SSLFileMasks } from "../../app/dialogs";
import type { IQZWSDLAuthorization_Proxy } from "../../generated/qz.http.rpc";
import { answeringDialogs, scopeWithStorage } from "../../testing/host_dialogs";
import { AuthorizationTexts, chooseCertificateFile, Mode, ModeCaptions, ModeFields } from "./authorization";

// An authorisation over three credential objects, each holding its values by setter name.
function fakeAuthorization() {
  const held = { namePass: {} as Record<string, string>, oauth: {} as Record<string, string>, certFiles: {} as Record<string, string> };
  const object = (values: Record<string, string>) =>
    new Proxy(
      {},
      {
        get: (_t, name: string) => {
          if (name.startsWith("set_")) return async (v: string) => void (values[name.slice(4)] = v);
          if (name.startsWith("get_")) return async () => values[name.slice(4)] ?? "";
          return undefined;
        },
      },
    );
  const auth = {
    get_NamePassCredentials: async () => object(held.namePass),
    get_OAuthCredentials: async () => object(held.oauth),
    get_CertFileCredentials: async () => object(held.certFiles),
  } as unknown as IQZWSDLAuthorization_Proxy;
  return { auth, held };
}

describe("the authorisation step's fields", () => {
  it("are those of each mode, with the modes' captions", () => {
    expect(ModeCaptions[Mode.namePass]).toBe("Username and password");
    expect(ModeCaptions[Mode.oauth]).toBe("OAuth token");
    expect(ModeCaptions[Mode.cert]).toBe("Client certificate from storage");
    expect(ModeCaptions[Mode.fileCert]).toBe("Client certificate files");
    // The store's certificate is chosen in its own panel; no mode, no fields.
    expect(ModeFields[Mode.absent]).toBeUndefined();
    expect(ModeFields[Mode.cert]).toBeUndefined();
  });

  // Each field: its mode, its caption, whether it is a secret, the credentials it is kept in
  // and the property written.
  it.each([
    [Mode.namePass, AuthorizationTexts.userName, false, "namePass", "UserName"],
    [Mode.namePass, AuthorizationTexts.password, true, "namePass", "Password"],
    [Mode.oauth, AuthorizationTexts.token, true, "oauth", "Token"],
    [Mode.fileCert, AuthorizationTexts.certFile, false, "certFiles", "SSLCert"],
    [Mode.fileCert, AuthorizationTexts.keyFile, false, "certFiles", "SSLKey"],
    [Mode.fileCert, AuthorizationTexts.keyPassword, true, "certFiles", "SSLKeyPassword"],
  ] as const)("mode %i, %s: secret %s, kept in %s.%s", async (mode, caption, secret, credentials, property) => {
    const field = ModeFields[mode]!.find((f) => f.caption === caption);
    expect(field).toBeDefined();
    expect(field!.secret === true).toBe(secret);
    const { auth, held } = fakeAuthorization();
    await field!.write(auth, "value-1");
    // Written where it belongs, and nowhere else.
    expect(held).toEqual({ namePass: {}, oauth: {}, certFiles: {}, [credentials]: { [property]: "value-1" } });
    // A secret is never read back; any other value is.
    if (secret) expect(field!.read).toBeUndefined();
    else expect(await field!.read!(auth)).toBe("value-1");
  });

  it("has every field of every mode in the table above", () => {
    const fields = Object.values(ModeFields).flatMap((fs) => fs.map((f) => f.caption));
    expect(fields.sort()).toEqual(
      [AuthorizationTexts.userName, AuthorizationTexts.password, AuthorizationTexts.token, AuthorizationTexts.certFile, AuthorizationTexts.keyFile, AuthorizationTexts.keyPassword].sort(),
    );
  });
});

describe("the certificate files", () => {
  it("are the fields picked in the host's open dialog", () => {
    const picked = Object.values(ModeFields).flatMap((fs) => fs.filter((f) => f.file).map((f) => f.caption));
    expect(picked).toEqual([AuthorizationTexts.certFile, AuthorizationTexts.keyFile]);
  });

  it.each([
    ["starts in the package's file storage, the field's name preset", "/work/pkg/files", "certs/old.pem", "certs/client.pem", "certs/client.pem"],
    ["starts anywhere when the package has no storage yet", null, "", "/etc/ssl/client.key", "/etc/ssl/client.key"],
    ["a cancelled dialog gives nothing", "/work/pkg/files", "certs/old.pem", "", null],
  ] as const)("a file chosen %s", async (_what, folder, current, answer, chosen) => {
    const dialogs = answeringDialogs(answer);
    try {
      expect(await chooseCertificateFile(scopeWithStorage(folder), current)).toBe(chosen);
      expect(dialogs.asked.open).toEqual([[current, fileFilter(SSLFileMasks), 1, folder ?? "", 0]]);
    } finally {
      dialogs.remove();
    }
  });
});
