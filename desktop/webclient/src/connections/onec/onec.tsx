// The 1C:Enterprise 8 connection's editor: the connection string of the platform (File, or
// Srvr and Ref) or the name of an infobase configured on this computer (offered from the
// platform's list for the chosen version), the user, a password that is written only (it
// never reads back), whether the password is saved with the package, the platform version and
// the connector's pool. The Test step connects with the settings as they are (finished or not
// yet) and shows that it succeeded, or the error.
import { IQZConnectionConfigurator_Proxy } from "../../generated/qz.model.rpc";
import { IQZ1CConnectionConfigurator_Proxy } from "../../generated/qz.onec.rpc";
import { connectionAs } from "../../components/shared";
import { doneStep, propertiesStep, type StepField } from "../../wizards/steps";
import type { WizardScope, WizardVendor } from "../../wizards/wizard";
import { connectionTestStep } from "../test_step";

// The 1C:Enterprise 8 connection node's vendor GUID (IQZ1Cv8ConnectionComponentVendor).
export const OneCVendorGuid = "{7684FE3E-344E-4944-8E2C-9F16310760CF}";

export const OneCTexts = {
  connection: "Connection",
  noConnection: "The node is not a 1C:Enterprise connection",
} as const;

// The infobases configured for the connection's platform version (none when it cannot tell).
async function databaseNames(scope: WizardScope): Promise<readonly string[]> {
  const connection = await connectionAs(scope, IQZ1CConnectionConfigurator_Proxy);
  if (!connection) return [];
  try {
    return await connection.get_DatabaseNames();
  } catch {
    return [];
  }
}

export const OneCFields: readonly StepField[] = [
  { name: "ConnectionString", caption: "Строка подключения", form: "combo", optionsOf: databaseNames },
  { name: "UserName", caption: "Имя пользователя" },
  { name: "Password", caption: "Password", form: "password" },
  { name: "SavePassword", caption: "Сохранять пароль", form: "check" },
  { name: "PlatformVersion", caption: "Версия платформы", form: "combo" },
  { name: "PoolCapacity", caption: "Максимальное число соединений в пуле" },
  { name: "PoolTimeout", caption: "Время жизни неиспользуемого соединения" },
];

// Applies the settings changed in the editor, then tests.
async function runTest(scope: WizardScope): Promise<void> {
  await scope.session.apply();
  const connection = await connectionAs(scope, IQZConnectionConfigurator_Proxy);
  if (!connection) throw new Error(OneCTexts.noConnection);
  await connection.TestConnection();
}

export const OneCWizard: WizardVendor = {
  steps: () => [propertiesStep({ id: "connection", title: OneCTexts.connection, fields: OneCFields }), connectionTestStep({ className: "onec-test", run: runTest }), doneStep()],
};
