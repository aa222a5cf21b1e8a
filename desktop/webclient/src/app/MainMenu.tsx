// The main menu and the toolbar, both made from the command registry: the menu bar's menus
// list their commands with captions and keys; the toolbar shows the commands placed on it
// as icons with their captions as tooltips (and accessible names).
import { Button, ButtonGroup, Divider, Menu, MenuDivider, MenuItem, Navbar, NavbarGroup, PopoverNext, Tooltip } from "@blueprintjs/core";
import { Fragment, type ReactNode } from "react";

import { type CommandRegistry, MenuCaptions, MenuOrder, startsGroup } from "./commands";
import { useStore } from "./store";

export function MainMenu({ registry, right }: { registry: CommandRegistry; right?: ReactNode }) {
  useStore(registry.version);
  return (
    <Navbar className="main-menu">
      <NavbarGroup role="menubar" aria-label="Main menu">
        <span className="main-menu-title" role="presentation">
          Tavrelo Vessa
        </span>
        {MenuOrder.map((menu) => {
          const list = registry.placed(menu);
          if (list.length === 0) return null;
          return (
            <PopoverNext
              key={menu}
              arrow={false}
              animation="minimal"
              placement="bottom-start"
              content={
                <Menu className={`menu-${menu}`}>
                  {list.map((c, i) => (
                    <Fragment key={c.spec.id}>
                      {startsGroup(list, i) && <MenuDivider />}
                      <MenuItem
                        text={c.spec.caption}
                        icon={c.spec.toggle ? (registry.isChecked(c.spec.id) ? "tick" : "blank") : (c.spec.icon ?? "blank")}
                        label={c.spec.shortcut}
                        disabled={!registry.isEnabled(c.spec.id)}
                        onClick={() => registry.execute(c.spec.id)}
                      />
                    </Fragment>
                  ))}
                </Menu>
              }
            >
              <Button variant="minimal" role="menuitem" aria-haspopup="menu" className={`main-menu-${menu}`} text={MenuCaptions[menu]} />
            </PopoverNext>
          );
        })}
      </NavbarGroup>
      {right && <NavbarGroup align="right">{right}</NavbarGroup>}
    </Navbar>
  );
}

export function MainToolbar({ registry }: { registry: CommandRegistry }) {
  useStore(registry.version);
  const list = registry.placed("toolbar");
  return (
    <div className="main-toolbar" role="toolbar" aria-label="Toolbar">
      <ButtonGroup variant="minimal">
        {list.map((c, i) => (
          <Fragment key={c.spec.id}>
            {startsGroup(list, i) && <Divider />}
            <Tooltip content={c.spec.shortcut ? `${c.spec.caption} (${c.spec.shortcut})` : c.spec.caption} placement="bottom" hoverOpenDelay={400}>
              <Button
                icon={c.spec.icon}
                aria-label={c.spec.caption}
                data-command={c.spec.id}
                disabled={!registry.isEnabled(c.spec.id)}
                active={c.spec.toggle ? registry.isChecked(c.spec.id) : false}
                onClick={() => registry.execute(c.spec.id)}
              />
            </Tooltip>
          </Fragment>
        ))}
      </ButtonGroup>
    </div>
  );
}
