#include "UI/kit/WaitDialog.h"

#include <QCloseEvent>
#include <QDebug>

void WaitThread::run() {
    m_dialog->run();
}

WaitDialog::WaitDialog(QWidget* parent) : BaseDialog(parent) {
    connect(this, &WaitDialog::_close, this, &WaitDialog::onClose, Qt::QueuedConnection);
}

WaitDialog::~WaitDialog() {
    stopWorker();
}

void WaitDialog::startWorker() {
    stopWorker();
    m_worker = new WaitThread(this);
    m_worker->start(QThread::InheritPriority);
}

void WaitDialog::stopWorker() {
    if (!m_worker) {
        return;
    }
    m_worker->requestStop();
    stopHook();
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
}

bool WaitDialog::isWorkerStopped() const {
    return !m_worker || m_worker->isStopRequested();
}

void WaitDialog::run() {
    qDebug() << "WaitDialog run";
}

void WaitDialog::reject() {
    stopWorker();
    BaseDialog::reject();
}

void WaitDialog::closeEvent(QCloseEvent* event) {
    stopWorker();
    BaseDialog::closeEvent(event);
}

void WaitDialog::onClose() {
    accept();
}
