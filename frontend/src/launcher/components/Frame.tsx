import { useEffect, useState, type ReactNode } from "react";
import { NavLink, useNavigate } from "react-router-dom";
import { AppStateService, UserService } from "../../generated/bindings";
import { Hide, Quit } from "../../runtime/bridge";
import { Routes } from "../logic/routes";
import { useSession } from "../state/session";
import { GearIcon, LogoutIcon, MinimizeIcon, CloseIcon } from "./icons";
import { IconButton } from "./ui";

// "Orvanta Launcher v1.0.1-alpha0"
export function NameBadge() {
  const [text, setText] = useState("");
  useEffect(() => {
    let live = true;
    Promise.all([AppStateService.GetAppName(), AppStateService.GetAppVersion()])
      .then(([name, version]) => live && setText(`${name} ${version}`))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="name-badge" data-testid="name-badge">
      {text}
    </div>
  );
}

// Icon buttons whose tooltips are also their accessible names.
export function WindowControls() {
  const { isAuthenticated } = useSession();
  const navigate = useNavigate();
  const logout = () => {
    UserService.Logout()
      .catch(() => undefined)
      .finally(() => navigate(Routes.startScreen));
  };
  return (
    <div className="window-controls" data-orv-nodrag>
      {isAuthenticated && (
        <button type="button" title="Logout" aria-label="Logout" onClick={logout}>
          <LogoutIcon />
        </button>
      )}
      <button type="button" title="Minimize" aria-label="Minimize" onClick={() => void Hide().catch(() => undefined)}>
        <MinimizeIcon />
      </button>
      <button type="button" title="Quit" aria-label="Quit" onClick={() => void Quit().catch(() => undefined)}>
        <CloseIcon />
      </button>
    </div>
  );
}

function Backdrop({ image, children }: { image?: string; children: ReactNode }) {
  const url = image ?? "/img/backgrounds/Krelon_Sunset_v3.png";
  return (
    <div className="page-backdrop" style={{ backgroundImage: `url("${url}")` }}>
      {children}
    </div>
  );
}

// Start screen, create account and sign in: badge top left, controls top
// right, the content in the middle.
export function SignInFrame({ children }: { children: ReactNode }) {
  return (
    <Backdrop>
      <div className="sign-in-frame">
        <header className="drag-strip" data-orv-drag>
          <NameBadge />
          <WindowControls />
        </header>
        <main className="sign-in-content">{children}</main>
      </div>
    </Backdrop>
  );
}

function UserBox() {
  const { user } = useSession();
  const navigate = useNavigate();
  return (
    <div className="side-user">
      <img className="avatar" src="/img/KrelonAvatar.jpg" alt="" />
      <div className="side-user-text">
        <span className="side-user-name">{user?.displayName ?? ""}</span>
        <span className="side-user-status">Online</span>
      </div>
      <IconButton title="Account Settings" onClick={() => navigate(Routes.accountSettings)}>
        <GearIcon />
      </IconButton>
    </div>
  );
}

const sideLink = ({ isActive }: { isActive: boolean }) => `side-link${isActive ? " active" : ""}`;

type SideLinks = readonly (readonly [label: string, to: string])[];

// Badge, logo, a list of links and the user box: the side bar of both frames.
function SideBar({ label, links }: { label: string; links: SideLinks }) {
  return (
    <nav className="side-bar" aria-label={label}>
      <div className="side-bar-top drag-strip" data-orv-drag>
        <NameBadge />
      </div>
      <img className="side-logo" src="/img/logo/Krelon_White_240px.png" alt="Krelon" />
      <ul className="side-links">
        {links.map(([text, to]) => (
          <li key={to}>
            <NavLink to={to} className={sideLink} end>
              {text}
            </NavLink>
          </li>
        ))}
      </ul>
      <UserBox />
    </nav>
  );
}

// A side bar beside a content area whose top strip holds `strip`.
function SideBarFrame({
  side,
  strip,
  background,
  children,
}: {
  side: ReactNode;
  strip?: ReactNode;
  background?: string;
  children: ReactNode;
}) {
  return (
    <Backdrop image={background}>
      <div className="game-frame">
        {side}
        <div className="game-content">
          <header className="drag-strip content-strip" data-orv-drag>
            {strip}
          </header>
          <main className="game-main">{children}</main>
        </div>
      </div>
    </Backdrop>
  );
}

const gameLinks: SideLinks = [
  ["Game", Routes.mainMenu],
  ["Server Browser", Routes.serverBrowser],
  ["Latest News", Routes.news],
  ["Game Settings", Routes.gameSettings],
];
const publisherLink: SideLinks = [["Publisher", Routes.publisherBranches]];

// The game routes and account settings: the side bar and a content area
// with the window controls at its top right unless the page hides them.
export function GameFrame({
  children,
  hideControls = false,
  background,
  toolbar,
}: {
  children: ReactNode;
  hideControls?: boolean;
  background?: string;
  toolbar?: ReactNode;
}) {
  const { isPublisher } = useSession();
  return (
    <SideBarFrame
      side={<SideBar label="Main" links={isPublisher ? [...gameLinks, ...publisherLink] : gameLinks} />}
      background={background}
      strip={
        <>
          <div className="content-toolbar">{toolbar}</div>
          {!hideControls && <WindowControls />}
        </>
      }
    >
      {children}
    </SideBarFrame>
  );
}

const publisherLinks: SideLinks = [
  ["Branches", Routes.publisherBranches],
  ["Versions", Routes.publisherVersions],
  ["Server Manager", Routes.serverManager],
  ["Back to Game", Routes.mainMenu],
];

// The publisher routes: their own side bar; the window controls are hidden.
export function PublisherFrame({ children }: { children: ReactNode }) {
  return <SideBarFrame side={<SideBar label="Publisher" links={publisherLinks} />}>{children}</SideBarFrame>;
}
