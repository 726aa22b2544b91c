#include "Application.h"

#include "MessageBoxes.h"

#include <QTimer>

Application::Application(const QString &productName)
    : m_session(productName),
      m_DM(m_session),
      m_Form_Main(m_session, &m_DM),
      m_Form_login(m_session, m_Form_Main, &m_Form_Main),
      m_FormLog(&m_Form_Main)
{
    // The product name titles the application's boxes.
    MessageBoxes::setApplicationTitle(m_session.productName());
    QObject::connect(&m_session, &Session::productNameChanged, &m_session, &MessageBoxes::setApplicationTitle);
    m_Form_Main.setLoginWindow(&m_Form_login);
    m_Form_Main.setLogViewer(&m_FormLog);
}

void Application::show()
{
    QTimer::singleShot(0, &m_Form_Main, &QWidget::show);
}
