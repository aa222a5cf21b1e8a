import { describe, expect, it } from "vitest";

import { OneCFields } from "./onec";

describe("the 1C:Enterprise 8 connection's fields", () => {
  it("carry the captions of the connection's stored settings", () => {
    expect(Object.fromEntries(OneCFields.map((f) => [f.name, f.caption]))).toEqual({
      ConnectionString: "Строка подключения",
      UserName: "Имя пользователя",
      Password: "Password",
      SavePassword: "Сохранять пароль",
      PlatformVersion: "Версия платформы",
      PoolCapacity: "Максимальное число соединений в пуле",
      PoolTimeout: "Время жизни неиспользуемого соединения",
    });
  });
});
